/*
 * Builds Java test fixtures by running javac and jar as child processes. compile writes every
 * source below a source root and compiles them all in one javac run. build_jar compiles the main
 * sources into a base tree, copies extra files over it, and packs it with an optional manifest and
 * a separately compiled versioned tree. build_class compiles a single source and returns where its
 * class file lands.
 */
#include "java/JavaFixture.h"

#include <filesystem>

#include "kit/Deb.h"
#include "kit/Tool.h"

namespace javafix {

namespace {

namespace fs = std::filesystem;

// A release of 0 compiles for the JDK's own release, which --add-exports needs.
void compile(const Sources& sources, int release, const std::string& src_dir,
             const std::string& out_dir, const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {"javac", "-nowarn", "-d", out_dir};
    // With release 0 no --release is passed, so javac targets its own JDK release.
    if (release > 0) argv.insert(argv.end(), {"--release", std::to_string(release)});
    argv.insert(argv.end(), options.begin(), options.end());
    // Each source is written below src_dir keeping its relative path, and that written file is
    // what javac receives.
    for (const auto& [path, text] : sources) {
        kit::write_file(src_dir + "/" + path, text);
        argv.push_back(src_dir + "/" + path);
    }
    fs::create_directories(out_dir);
    kit::run_checked(argv);
}

}  // namespace

std::string build_jar(const JarSpec& spec, const std::string& jar, const std::string& work) {
    const auto base = work + "/base";
    const auto versioned = work + "/versioned";
    // The work directory is wiped first, so class files from an earlier build cannot end up in
    // this jar.
    fs::remove_all(work);
    compile(spec.sources, spec.release, work + "/src", base, spec.javac_options);
    // Extras are copied after compiling and overwrite a class file of the same path, so they enter
    // the jar together with the base tree.
    for (const auto& [inside, file] : spec.extra) {
        fs::create_directories(fs::path(base + "/" + inside).parent_path());
        fs::copy_file(file, base + "/" + inside, fs::copy_options::overwrite_existing);
    }
    fs::create_directories(fs::path(jar).parent_path());
    std::vector<std::string> argv = {"jar", "--create", "--file", jar};
    if (!spec.manifest.empty()) {
        kit::write_file(work + "/manifest.txt", spec.manifest);
        argv.insert(argv.end(), {"--manifest", work + "/manifest.txt"});
    }
    argv.insert(argv.end(), {"-C", base, "."});
    if (!spec.versioned.empty()) {
        // Versioned sources compile into their own tree without javac_options, and "--release N -C
        // versioned ." makes jar store them under META-INF/versions/N; e.g. versioned_release 17
        // puts a/M.class at META-INF/versions/17/a/M.class.
        compile(spec.versioned, spec.versioned_release, work + "/vsrc", versioned);
        argv.insert(argv.end(),
                    {"--release", std::to_string(spec.versioned_release), "-C", versioned, "."});
    }
    kit::run_checked(argv);
    return jar;
}

std::string build_class(const std::string& path, const std::string& source, int release,
                        const std::string& out_dir, const std::string& work) {
    // `work` serves as the source root; the returned path swaps the extension, e.g. a/P.java into
    // out_dir gives out_dir/a/P.class.
    compile({{path, source}}, release, work, out_dir);
    return out_dir + "/" + fs::path(path).replace_extension(".class").string();
}

}  // namespace javafix
