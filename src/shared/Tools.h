#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "shared/Log.h"
#include "shared/ProcessRunner.h"

namespace shared {

/// Where a tool call announces itself: with a log, a debug line `lead` + the command line is
/// written before the tool runs, attributed to the caller's source location.
struct Trace {
    const Log* log = nullptr;
    std::string_view lead = "Run ";
    std::source_location where = std::source_location::current();
};

/// Thin, named calls of the host's package tools and binary inspection tools. Each builds
/// its argument vector, announces it through `trace` and runs it; what the answer means is
/// read by the caller.
namespace tools {

// Host package tools.
ProcessResult dpkg_contents(const std::string& deb, const Trace& trace = {});                  // dpkg -c
ProcessResult dpkg_deb_raw_extract(const std::string& deb, const std::string& dir, const Trace& trace = {});  // dpkg-deb -R
ProcessResult dpkg_extract(const std::string& deb, const std::string& dir, const Trace& trace = {});          // dpkg -x
ProcessResult dpkg_deb_control(const std::string& deb, const std::string& dir, const Trace& trace = {});      // dpkg-deb --control
ProcessResult dpkg_info(const std::string& deb, const Trace& trace = {});                      // dpkg -I
ProcessResult dpkg_search(const std::vector<std::string>& paths, const Trace& trace = {});     // dpkg -S
ProcessResult dpkg_list_installed(const Trace& trace = {});                                    // dpkg -l
/// dpkg --compare-versions a ge b; output not captured. True when a >= b.
bool dpkg_compare_ge(const std::string& a, const std::string& b);
ProcessResult apt_cache_madison(const std::vector<std::string>& apt_conf, const std::string& name,
                                const Trace& trace = {}, bool capture_stderr = true);
ProcessResult apt_cache_search(const std::vector<std::string>& apt_conf, const std::string& term,
                               const Trace& trace = {});
/// /usr/bin/sudo -S apt <apt_conf> update, the password as the whole standard input.
ProcessResult sudo_apt_update(const std::vector<std::string>& apt_conf, const std::string& password,
                              const Trace& trace = {});
/// apt download <apt_conf> name=version, in `cwd`.
ProcessResult apt_download(const std::vector<std::string>& apt_conf, const std::string& name_version,
                           const std::string& cwd, const Trace& trace = {});
/// apt-get download name, in `cwd`.
ProcessResult apt_get_download(const std::string& name, const std::string& cwd, const Trace& trace = {});
/// sudo -S apt-file -s list -c cache update, the password as the whole standard input.
ProcessResult sudo_apt_file_update(const std::string& list, const std::string& cache,
                                   const std::string& password, const Trace& trace = {});
/// apt-file <options> search name; `options` is apt_conf or {"-s", list, "-c", cache}.
ProcessResult apt_file_search(const std::vector<std::string>& options, const std::string& name,
                              const Trace& trace = {});

// Binary inspection tools.
ProcessResult file_describe(const std::string& path, const Trace& trace = {});  // file path
/// file -N --print0 -- paths...: per path its name, a NUL, then ": " and the description.
ProcessResult file_describe_each(const std::vector<std::string>& paths, const Trace& trace = {});
ProcessResult md5sum(const std::string& path, const Trace& trace = {});
ProcessResult objdump_private(const std::string& path, const Trace& trace = {});  // objdump -p
ProcessResult ldd(const std::string& path, const Trace& trace = {});
ProcessResult nm_dynamic(const std::string& path, const Trace& trace = {});  // nm -C -D

}  // namespace tools
}  // namespace shared
