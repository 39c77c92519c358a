#pragma once

#include <string>
#include <utility>
#include <vector>

namespace javafix {

/// Java source files: path under the source root ("a/A.java") and text.
using Sources = std::vector<std::pair<std::string, std::string>>;

/// A jar compiled with javac --release `release`. With `versioned` sources, a multi-release
/// jar whose META-INF/versions/<versioned_release>/ holds their classes. `extra` files (path
/// in the jar -> host file) are copied in as they are, e.g. a native library.
struct JarSpec {
    Sources sources;
    int release = 11;  ///< 0: the JDK's own release (needed with --add-exports)
    std::vector<std::string> javac_options;
    Sources versioned;
    int versioned_release = 17;
    std::vector<std::pair<std::string, std::string>> extra;
    /// Manifest lines merged into the jar's manifest; empty: none.
    std::string manifest;
};

/// Builds the jar at `jar` using `work` for class files; returns `jar`.
std::string build_jar(const JarSpec& spec, const std::string& jar, const std::string& work);

/// Compiles one class with javac --release `release` into `out_dir`; returns the class file.
std::string build_class(const std::string& path, const std::string& source, int release,
                        const std::string& out_dir, const std::string& work);

}  // namespace javafix
