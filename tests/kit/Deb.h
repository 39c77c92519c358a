#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kit {

using Fields = std::vector<std::pair<std::string, std::string>>;

/// A program or shared library compiled with the system's gcc/g++ from source text.
struct Elf {
    /// Package path, e.g. "/usr/lib/x86_64-linux-gnu/libfoo.so.1" or "/usr/bin/foo".
    std::string path;
    std::string source;
    bool cxx = false;     ///< compile as C++ (g++), else C (gcc)
    bool shared = false;  ///< a shared library (-shared -fPIC), else a program
    std::string soname;   ///< -Wl,-soname; empty: none
    /// Libraries to link against: the package path of an Elf listed earlier in the same DebSpec,
    /// or the host path of a library file (e.g. one made by compile_elf). The dependency is
    /// recorded under the library's soname.
    std::vector<std::string> link;
    std::vector<std::string> libs;      ///< -l names, e.g. "m", "z"
    std::vector<std::string> lib_dirs;  ///< -L directories on the host
    std::string version_script;         ///< text of a linker version script; empty: none
    std::string rpath;                  ///< -Wl,-rpath; empty: none
    std::vector<std::string> flags;     ///< further compiler arguments
    unsigned mode = 0755;
};

/// The host's multiarch library directory, where fixture libraries are installed.
inline const std::string kLibDir = "/usr/lib/x86_64-linux-gnu/";

/// A shared library in kLibDir named by its soname.
inline Elf shared_library(const std::string& soname, const std::string& source,
                          const std::string& version_script = "") {
    Elf elf;
    elf.path = kLibDir + soname;
    elf.source = source;
    elf.shared = true;
    elf.soname = soname;
    elf.version_script = version_script;
    return elf;
}

struct DebFile {
    std::string path;  ///< package path, e.g. "/usr/share/applications/foo.desktop"
    std::string content;
    unsigned mode = 0644;
};

/// Short description of a binary package.
struct DebSpec {
    std::string package;
    std::string version = "1.0";
    std::string architecture = "amd64";
    std::string maintainer = "Kit Tester <kit@localhost>";
    std::string description;  ///< empty: "<package> test fixture"
    /// Further control fields (Depends, Pre-Depends, Source, ...), written in this order after
    /// Maintainer and before Description.
    Fields fields;
    /// When set, DEBIAN/control is exactly these bytes and dpkg-deb does not check it, for
    /// packages with bad control data (non UTF-8, no Package, names with "/" or "..").
    std::optional<std::string> raw_control;
    /// Maintainer scripts ("postinst", "preinst", ...) with their content, mode 0755.
    Fields scripts;
    std::vector<DebFile> files;
    /// Symbolic links: package path -> target.
    Fields symlinks;
    std::vector<Elf> elves;
    /// Empty directories to include, by package path.
    std::vector<std::string> dirs;
    /// Name of the .deb file; empty: package_version_architecture.deb (":" as "%3a").
    std::string file_name;
};

/// Builds the package with `dpkg-deb --root-owner-group --build` into `out_dir` and returns the
/// path of the .deb. The staging tree stays beside it in "<file name>.root", so that libraries
/// built here can be linked into later fixtures. Throws when a tool fails.
std::string build_deb(const DebSpec& spec, const std::string& out_dir);

/// Builds a .deb from a prepared tree (with its DEBIAN directory) into `deb_path`.
/// `check` false passes --nocheck, so dpkg-deb takes any control data.
std::string build_deb_from_dir(const std::string& root, const std::string& deb_path,
                               bool check = true);

/// Compiles one Elf to `output` on the host; `build_dir` holds its temporary files.
/// Returns `output`.
std::string compile_elf(const Elf& elf, const std::string& output, const std::string& build_dir);

/// Writes the first `keep` bytes of `source` to `dest`.
std::string write_truncated(const std::string& source, const std::string& dest, std::size_t keep);

/// Writes `size` pseudo-random bytes (fixed by `seed`) to `dest`.
std::string write_random(const std::string& dest, std::size_t size, unsigned seed = 1);

/// Writes `content` to `path`, making parent directories, and sets `mode`.
void write_file(const std::string& path, const std::string& content, unsigned mode = 0644);

}  // namespace kit
