/*
 * Wraps each host tool the program uses in a function that builds its argument vector, optionally
 * announces it in the log, and starts it through run_process. Small helpers assemble vectors in a
 * fixed order and make ProcessOptions carrying either standard input or a working directory.
 * Callers get the raw ProcessResult back and interpret it themselves.
 */
#include "shared/Tools.h"

namespace shared::tools {
namespace {

using Args = std::vector<std::string>;

// The debug line is written before the child starts, so it appears even when run_process throws
// because the program cannot start; with a null log nothing is written, and the line carries
// trace.where rather than this function's location.
ProcessResult run(const Args& argv, const Trace& trace, const ProcessOptions& options = {}) {
    if (trace.log != nullptr)
        trace.log->write(LogLevel::debug, std::string(trace.lead) + command_line(argv),
                         trace.where);
    return run_process(argv, options);
}

/// `head`, then `middle`, then `tail`: the apt tools take their repository options at
/// different places of the command line.
Args join(Args head, const Args& middle, const Args& tail) {
    // head is taken by value, so the list each caller passes is extended in place and returned; an
    // empty middle or tail adds nothing.
    head.insert(head.end(), middle.begin(), middle.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

ProcessOptions with_input(const std::string& input) {
    ProcessOptions options;
    options.input = input;
    return options;
}

ProcessOptions in_directory(const std::string& cwd) {
    ProcessOptions options;
    options.cwd = cwd;
    return options;
}

}  // namespace

ProcessResult dpkg_contents(const std::string& deb, const Trace& trace) {
    return run({"dpkg", "-c", deb}, trace);
}

ProcessResult dpkg_deb_raw_extract(const std::string& deb, const std::string& dir,
                                   const Trace& trace) {
    return run({"dpkg-deb", "-R", deb, dir}, trace);
}

ProcessResult dpkg_extract(const std::string& deb, const std::string& dir, const Trace& trace) {
    return run({"dpkg", "-x", deb, dir}, trace);
}

ProcessResult dpkg_deb_control(const std::string& deb, const std::string& dir, const Trace& trace) {
    return run({"dpkg-deb", "--control", deb, dir}, trace);
}

ProcessResult dpkg_info(const std::string& deb, const Trace& trace) {
    return run({"dpkg", "-I", deb}, trace);
}

ProcessResult dpkg_search(const std::vector<std::string>& paths, const Trace& trace) {
    // With an empty paths list this runs "dpkg -S" with no operand.
    return run(join({"dpkg", "-S"}, paths, {}), trace);
}

ProcessResult dpkg_list_installed(const Trace& trace) { return run({"dpkg", "-l"}, trace); }

// Not traced, and neither stream is captured, so dpkg's own messages reach the tool's streams;
// only the exit status counts, and any nonzero exit, a dpkg error included, reads as false.
bool dpkg_compare_ge(const std::string& a, const std::string& b) {
    ProcessOptions options;
    options.capture_stdout = false;
    options.capture_stderr = false;
    return run_process({"dpkg", "--compare-versions", a, "ge", b}, options).ok();
}

ProcessResult apt_cache_madison(const std::vector<std::string>& apt_conf, const std::string& name,
                                const Trace& trace, bool capture_stderr) {
    ProcessOptions options;
    // With capture_stderr false, apt-cache's warnings go straight to the tool's standard error
    // instead of into result.err.
    options.capture_stderr = capture_stderr;
    // The repository options sit between the subcommand and the package name here, while
    // apt_cache_search puts them before "search".
    return run(join({"apt-cache", "madison"}, apt_conf, {name}), trace, options);
}

ProcessResult apt_cache_search(const std::vector<std::string>& apt_conf, const std::string& term,
                               const Trace& trace) {
    return run(join({"apt-cache"}, apt_conf, {"search", term}), trace);
}

ProcessResult sudo_apt_update(const std::vector<std::string>& apt_conf, const std::string& password,
                              const Trace& trace) {
    // The password travels only on sudo -S's standard input, never in the argument vector, so the
    // logged command line does not contain it.
    return run(join({"/usr/bin/sudo", "-S", "apt"}, apt_conf, {"update"}), trace,
               with_input(password));
}

ProcessResult apt_download(const std::vector<std::string>& apt_conf,
                           const std::string& name_version, const std::string& cwd,
                           const Trace& trace) {
    // in_directory makes the downloaded file land in cwd without changing the tool's own working
    // directory.
    return run(join({"apt", "download"}, apt_conf, {name_version}), trace, in_directory(cwd));
}

ProcessResult apt_get_download(const std::string& name, const std::string& cwd,
                               const Trace& trace) {
    return run({"apt-get", "download", name}, trace, in_directory(cwd));
}

ProcessResult sudo_apt_file_update(const std::string& list, const std::string& cache,
                                   const std::string& password, const Trace& trace) {
    // Here sudo is named without a path and looked up on PATH; the password again goes on standard
    // input only.
    return run({"sudo", "-S", "apt-file", "-s", list, "-c", cache, "update"}, trace,
               with_input(password));
}

ProcessResult apt_file_search(const std::vector<std::string>& options, const std::string& name,
                              const Trace& trace) {
    return run(join({"apt-file"}, options, {"search", name}), trace);
}

ProcessResult file_describe(const std::string& path, const Trace& trace) {
    return run({"file", path}, trace);
}

ProcessResult file_describe_each(const std::vector<std::string>& paths, const Trace& trace) {
    // "--" ends option parsing, so a path that begins with "-" is still read as a file.
    return run(join({"file", "-N", "--print0", "--"}, paths, {}), trace);
}

ProcessResult md5sum(const std::string& path, const Trace& trace) {
    return run({"md5sum", path}, trace);
}

ProcessResult objdump_private(const std::string& path, const Trace& trace) {
    return run({"objdump", "-p", path}, trace);
}

ProcessResult ldd(const std::string& path, const Trace& trace) { return run({"ldd", path}, trace); }

ProcessResult nm_dynamic(const std::string& path, const Trace& trace) {
    return run({"nm", "-C", "-D", path}, trace);
}

}  // namespace shared::tools
