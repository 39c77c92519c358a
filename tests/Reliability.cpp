/*
 * Builds the fixtures the reliability tests share and takes the snapshots they compare. App's
 * constructor builds a shared-library provider package and a program package linked against it,
 * installs both through the caller's HostPackages, then builds a target repository from the
 * provider and a libc6 package carrying the host's own libc.so.6, and writes a source list for it
 * under conf_root. host_state, tree_content and files_holding read files back so a test can
 * compare before and after. unpack_dirs lists the DEBINFO_ directories in /tmp so leftovers can be
 * spotted, and copy_front_end assembles a separate tool root from the files next to APPCHECK_MAIN.
 */
#include "Reliability.h"

#include <filesystem>

#include "kit/Deb.h"
#include "kit/LocalRepo.h"
#include "kit/Tool.h"

namespace fs = std::filesystem;

namespace rely {

HostState host_state() {
    HostState state;
    // A lock file is a regular file but fails the first test, so it falls to the second branch:
    // its presence is recorded with the marker while its content is ignored. Links and other
    // non-directories are recorded the same way.
    for (const auto& entry : fs::recursive_directory_iterator("/var/lib/apt/lists")) {
        if (entry.is_regular_file() && entry.path().filename() != "lock")
            state.lists[entry.path()] = kit::read_file(entry.path());
        else if (!entry.is_directory())
            state.lists[entry.path()] = "(not a regular file)";
    }
    state.status = kit::read_file("/var/lib/dpkg/status");
    return state;
}

App::App(const std::string& prefix, const std::string& dir, kit::HostPackages& host)
    : name(prefix + "-app"),
      version("1.0-1"),
      conf_root(dir + "/conf/symdiff"),
      repo_dir(dir + "/repo") {
    // Example: prefix "rly-cona" gives /usr/lib/x86_64-linux-gnu/librly-cona.so.1, with the
    // matching soname set below.
    const std::string lib_path = "/usr/lib/x86_64-linux-gnu/lib" + prefix + ".so.1";
    // The prefix becomes a C identifier by turning each '-' into '_', so "rly-cona" makes the
    // library export rly_cona_call.
    std::string symbol = prefix;
    for (char& c : symbol) {
        if (c == '-') c = '_';
    }
    kit::Elf lib;
    lib.path = lib_path;
    lib.source = "int " + symbol + "_call(void){return 0;}\n";
    lib.shared = true;
    lib.soname = "lib" + prefix + ".so.1";
    kit::DebSpec provider;
    provider.package = prefix + "-lib";
    provider.elves = {lib};
    const std::string provider_deb = kit::build_deb(provider, dir + "/debs");

    kit::Elf program;
    program.path = "/usr/bin/" + name;
    program.source =
        "int " + symbol + "_call(void);\nint main(void){return " + symbol + "_call();}\n";
    // The program links against the library file inside the "<deb>.root" tree next to the provider
    // package. substr(1) drops the leading '/' because appending an absolute path with fs::path's
    // operator/ would replace the root instead of extending it.
    program.link = {(fs::path(provider_deb + ".root") / lib_path.substr(1)).string()};
    // The application spec is filled in place in the member, so variant() can rebuild the same
    // package under another version.
    kit::DebSpec& app = spec;
    app.package = name;
    app.version = version;
    app.fields = {{"Depends", provider.package + " (>= 1.0), libc6"}};
    app.elves = {program};
    app.files = {
        {"/usr/share/applications/" + name + ".desktop", "[Desktop Entry]\nName=" + name + "\n"}};
    deb = kit::build_deb(app, dir + "/debs");

    // The provider is installed before the application, whose Depends field names it.
    host.install(provider_deb);
    host.install(deb);

    // The target's C library is the host's own file, so every program finds its versions.
    kit::DebSpec libc;
    libc.package = "libc6";
    // The target's libc6 takes the version string dpkg reports for the host's installed libc6.
    libc.version = kit::run_checked({"dpkg-query", "-W", "-f=${Version}", "libc6"});
    libc.files = {{"/lib/x86_64-linux-gnu/libc.so.6",
                   kit::read_file("/lib/x86_64-linux-gnu/libc.so.6"), 0755}};
    // Tests rely on this order: index 0 is the provider and index 1 is libc6.
    target_debs = {kit::build_deb(provider, dir + "/target"),
                   kit::build_deb(libc, dir + "/target")};
    const kit::LocalRepo repo(repo_dir, target_debs);
    kit::write_conf_list(conf_root, "norvix-b.list", repo.source_line(), "amd64");
}

// Only the version differs from the installed package, so a run on the result writes under a
// different version directory.
std::string App::variant(const std::string& other_version, const std::string& dir) const {
    kit::DebSpec other = spec;
    other.version = other_version;
    return kit::build_deb(other, dir);
}

// Index 1 is the package path, which callers may overwrite to check another package with the same
// options.
std::vector<std::string> App::args(const std::string& arch) const {
    return {"-p", deb, "-os-runable", "uos-1060", "-os-to-check", "norvix-b", "-arch-to-check",
            arch, "-S"};
}

// Example: cwd "/w" and the app "rly-fault-app" at "1.0-1" give
// "/w/ComplianceCheckResult/rly-fault-app/1.0-1".
std::string run_dir(const std::string& cwd, const App& app) {
    return cwd + "/ComplianceCheckResult/" + app.name + "/" + app.version;
}

std::string copy_front_end(const std::string& root) {
    const fs::path program_dir = fs::path(root) / "norvix-compliance-checker/appcheck";
    const fs::path built = fs::path(APPCHECK_MAIN).parent_path();
    fs::create_directories(program_dir);
    fs::copy_file(APPCHECK_MAIN, program_dir / "appcheck_main");
    fs::copy_file(built / "java_check.conf", program_dir / "java_check.conf");
    for (const char* check : {"ComplianceCheck", "ABICheck"})
        fs::copy(built / check, program_dir / check, fs::copy_options::recursive);
    // This directory is created empty so a test can place the checker program there itself.
    fs::create_directories(fs::path(root) /
                           "norvix-compliance-checker/extra/abi-compliance-checker");
    return program_dir / "appcheck_main";
}

std::map<std::string, std::string> tree_content(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // is_regular_file follows links, so the is_symlink test is what keeps linked files out of
        // the map.
        if (entry.is_regular_file() && !entry.is_symlink())
            files[entry.path()] = kit::read_file(entry.path());
    }
    return files;
}

std::vector<std::string> files_holding(const std::string& dir, const std::string& secret) {
    std::vector<std::string> found;
    std::error_code ec;
    // The error_code overloads keep an unreadable directory from throwing. If an increment fails,
    // ec is set and the walk stops there, returning what was found so far.
    for (auto it = fs::recursive_directory_iterator(
             dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        // When either query fails it reports false through ignored, so an entry that cannot be
        // examined is skipped rather than read.
        if (!it->is_regular_file(ignored) || it->is_symlink(ignored)) continue;
        if (kit::read_file(it->path()).find(secret) != std::string::npos)
            found.push_back(it->path());
    }
    return found;
}

std::vector<std::string> unpack_dirs() {
    std::vector<std::string> dirs;
    for (const auto& entry : fs::directory_iterator("/tmp")) {
        // The names come in directory iteration order without sorting, and callers compare whole
        // vectors taken moments apart.
        if (entry.path().filename().string().starts_with("DEBINFO_")) dirs.push_back(entry.path());
    }
    return dirs;
}

}  // namespace rely
