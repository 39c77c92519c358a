#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shared/Log.h"
#include "shared/ProcessRunner.h"
#include "shared/Value.h"

namespace ComplianceCheck {

/// What objdump's private headers say about symbol versions of one file.
struct VersionHeaders {
    /// Versions the file defines with flags 0x00, in listing order.
    std::vector<std::string> definitions;
    /// Version references, one block per "required from" line, in listing order; references
    /// listed before any such line belong to a block with an empty library name.
    struct Block {
        std::string library;
        bool named = false;  // the block was opened by a "required from" line
        std::vector<std::string> versions;
    };
    std::vector<Block> references;
};

/// Reads version definitions and references from objdump -p output.
VersionHeaders parse_version_headers(const std::string& objdump_out);

/// The library names of the NEEDED entries in objdump -p output.
std::vector<std::string> needed_libraries(const std::string& objdump_out);

/// The library paths that ldd lists as "name => path (address)", in ldd's order.
std::vector<std::string> ldd_library_paths(const std::string& ldd_out);

/// One line of dpkg -S output cut into its pieces: the owner part (architecture qualifier
/// and CJK text taken off) first, then the rest, split at ": " or, from a translated dpkg,
/// at the full-width colon ("uos" form, blanks taken out of the owner part).
struct DpkgSearchLine {
    bool full_width = false;
    std::vector<std::string> pieces;
};
DpkgSearchLine split_dpkg_search_line(const std::string& line);

/// Follows the libraries that the package's programs load on the host back to their host
/// packages, looks for the target release's copy of each, and checks symbol versions both ways.
class ElfDependCheck {
  public:
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    /// Runs no tool. `elfs` are package paths of the programs to examine.
    ElfDependCheck(const shared::Log& log, std::string targetarch, std::vector<std::string> elfs,
                   std::string path, std::vector<std::string> apt_conf = {},
                   std::string apt_list = "");

    /// The whole stage sequence with its progress lines: discovery, download, search, both
    /// version checks. Failures on the way end the run.
    void check();

    /// Discovery on the host: libraries of every program, then their owners (one dpkg query,
    /// one retry under the other of /lib and /usr/lib on a merged-/usr host). Returns 0.
    int get_depend();
    /// Adds one program's libraries to `so_info`. Returns true when a tool failed on it.
    bool get_elf_depend_so(const std::string& elf);
    /// Owners of (library name, path) pairs from one dpkg -S run; returns the pairs whose path
    /// no output line names as owned.
    Pairs get_deb_name(const Pairs& pairs);

    /// The first version the target repository lists for `name`, or "".
    std::string source_cache(const std::string& name);
    /// Downloads the target version of every provider into `depend`.
    void find_checkos_debpend();
    /// Unpacks every file of `dir` into `depend_file`; 1 when `dir` does not exist.
    int unzip(const std::string& dir);
    /// Whether a file of `paths` carries the library's base name; sets `checkso` to the last one.
    bool find_so(const std::string& so, const std::vector<std::string>& paths);
    /// Unpacks the downloads and looks for every library in the target tree.
    void find_checkos_so();
    /// Second search for `so` through the first-level dependencies of its provider.
    bool is_virtual_pkg(const std::string& so);
    /// Package names in a dependency field value, without version constraints.
    std::vector<std::string> get_depend_deb(const std::string& value);

    /// First direction: versions the programs require that the target copies do not define.
    void dep_version_check();
    /// Second direction: versions the target copies require from the package's own files that
    /// those files do not define.
    void elf_version_check();

    const shared::Log& log;
    std::vector<std::string> apt_conf;
    std::vector<std::string> elfs;
    std::string targetarch;
    std::string path;
    std::string apt_list;
    std::vector<std::string> un_check_so;
    std::vector<std::string> un_check_deb;
    int elfnum = 0;
    shared::Value so_info = shared::Value::object();
    shared::Value deb_info = shared::Value::object();
    shared::Value so_vers_missing = shared::Value::object();
    shared::Value elf_vers_missing = shared::Value::object();
    shared::Value deb_missing = shared::Value::object();
    shared::Value so_missing = shared::Value::object();

  private:
    /// objdump -p of a file, run once per file for the whole stage.
    const shared::ProcessResult& private_headers(const std::string& file);
    /// Every file under the target tree, listed top-down.
    std::vector<std::string> list_target_tree() const;

    std::vector<std::string> miss_deb_so;
    std::map<std::string, shared::ProcessResult> headers_;
    /// First-level dependencies of providers already fetched from the target, and the .deb
    /// files already unpacked into the target tree: providers share dependencies (libc6 in
    /// nearly all), and the tree only grows, so each is fetched and unpacked once per run.
    std::set<std::string> fetched_depends_;
    std::set<std::string> unpacked_;
};

/// The suggestion for a provider that the target repository lacks: target packages that hold a
/// file named like its first library, found with apt-file.
std::string get_simliar_so_package(const shared::Value& so_list, const std::string& apt_list,
                                   const std::string& path,
                                   const std::vector<std::string>& apt_conf,
                                   const shared::Log& log);

}  // namespace ComplianceCheck
