#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kit {

struct RunResult {
    int status = 0;
    std::string out;
    std::string err;
};

/// Runs the built front end (APPCHECK_MAIN) with `args` like a user does: `stdin_text` as its
/// whole standard input, in `cwd` (empty: the test's own), with `env_extra` added to the
/// environment (e.g. {"APPCHECK_CONF_ROOT", dir}).
RunResult run_appcheck(const std::vector<std::string>& args, const std::string& stdin_text = {},
                       const std::string& cwd = {},
                       const std::map<std::string, std::string>& env_extra = {});

/// The whole content of a file; throws when it cannot be read.
std::string read_file(const std::string& path);

/// The records appended to a report data file (report/layui/diff_res.js): each "\nname = value"
/// after the template's own content, as (name, value text) in file order. `check` names the
/// template ("ComplianceCheck" or "ABICheck") whose installed diff_res.js is the file's start;
/// the file must begin with it.
std::vector<std::pair<std::string, std::string>> read_report_records(const std::string& data_file,
                                                                     const std::string& check);

/// Writes a configuration root for the compliance check: "<base><arch>/apt_config/<list_name>"
/// holding `content` (arch "any" or empty: "<base>/apt_config/<list_name>"). Tests then set
/// APPCHECK_CONF_ROOT=<base>. Returns the source list's path.
std::string write_conf_list(const std::string& base, const std::string& list_name,
                            const std::string& content, const std::string& arch = "any");

}  // namespace kit
