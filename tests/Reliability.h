#pragma once

#include <map>
#include <string>
#include <vector>

#include "kit/Appcheck.h"
#include "kit/Deb.h"
#include "kit/HostPackages.h"
#include "kit/TempDir.h"

/// Pieces shared by the reliability tests: a small application with one provider package,
/// installed on the host, and a target repository that satisfies it.
namespace rely {

/// The host's apt and dpkg state that no run may touch: every file under /var/lib/apt/lists
/// (name -> content) and /var/lib/dpkg/status.
struct HostState {
    std::map<std::string, std::string> lists;
    std::string status;
    bool operator==(const HostState&) const = default;
};
HostState host_state();

/// A C program "/usr/bin/<prefix>-app" that calls into "lib<prefix>.so.1" of the provider
/// package "<prefix>-lib"; both installed on the host (purged when `host` goes), the target
/// repository holding the provider and the host's own C library, and a configuration root
/// whose "norvix-b.list" names it.
struct App {
    kit::DebSpec spec;
    App(const std::string& prefix, const std::string& dir, kit::HostPackages& host);

    std::string name;     ///< "<prefix>-app"
    std::string version;  ///< "1.0-1"
    std::string deb;      ///< the application package
    std::string conf_root;
    std::string repo_dir;
    /// The packages of the target repository (the provider and libc6).
    std::vector<std::string> target_debs;
    /// Environment for a run: APPCHECK_CONF_ROOT.
    std::map<std::string, std::string> env() const { return {{"APPCHECK_CONF_ROOT", conf_root}}; }
    /// The application package again under another version (not installed).
    std::string variant(const std::string& other_version, const std::string& dir) const;
    /// The usual arguments of a full check of this application.
    std::vector<std::string> args(const std::string& arch = "amd64") const;
};

/// The run directory "<cwd>/ComplianceCheckResult/<name>/<version>".
std::string run_dir(const std::string& cwd, const App& app);

/// A tool root of its own under `root`: a copy of the front end with its report templates and
/// its Java checker setting, two levels below it; returns the copy's path. The checker program
/// path under `root` is left empty for the test to fill.
std::string copy_front_end(const std::string& root);

/// Every regular file under `dir` with its content.
std::map<std::string, std::string> tree_content(const std::string& dir);

/// Every file under `dir` whose content holds `secret` (unreadable files are read as root
/// would; links are not followed).
std::vector<std::string> files_holding(const std::string& dir, const std::string& secret);

/// The names of the unpack directories ("/tmp/DEBINFO_*") that exist now.
std::vector<std::string> unpack_dirs();

}  // namespace rely
