#pragma once

#include <string>
#include <vector>

namespace bench {

/// Size of one generated compliance workload: an application package whose programs load
/// libraries of provider packages that are installed on the host, and a target repository in
/// which some of those providers are older, split, or missing.
struct WorkloadShape {
    std::string name;    ///< "large", "small", "dep"; also the package name suffix
    std::string prefix;  ///< provider prefix: packages lib<prefix><i>
    int programs = 0;    ///< programs of the package, half C, half C++
    int own_libs = 0;    ///< shared libraries of the package itself
    int files = 0;       ///< members of the package in all (data files fill up)
    int providers = 0;   ///< provider packages on the host
    int libs_per_provider = 1;
    int functions = 0;          ///< functions each provider library defines on the host
    int links_per_program = 0;  ///< provider libraries each program loads
};

/// What the benchmark script needs to know about a generated workload.
struct Workload {
    std::string dir;
    std::string package;                 ///< the application package's name
    std::string app_deb;                 ///< the package to check (also installed on the host)
    std::vector<std::string> host_debs;  ///< providers to install before app_deb
    std::string conf_root;               ///< value for APPCHECK_CONF_ROOT
    std::string repo_dir;
};

/// The shapes the benchmark knows, by name; throws for an unknown name.
WorkloadShape shape_named(const std::string& name);

/// Builds the workload under `out_dir`/<name> (removed first) and writes its manifest
/// "<dir>/manifest" with one "key value" line per item for the script.
Workload build_workload(const WorkloadShape& shape, const std::string& out_dir);

/// Builds two versions of a library package with `functions` functions (and its -dev
/// package with a header) as directories "<out_dir>/abi/old" and "<out_dir>/abi/new" of .debs;
/// the new version drops, changes and adds a few functions. Returns the abi directory.
std::string build_abi_pair(const std::string& out_dir, int functions);

}  // namespace bench
