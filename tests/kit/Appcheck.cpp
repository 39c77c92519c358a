/*
 * Test helpers around the built front end. run_appcheck starts it through env(1) with extra
 * variables and returns its status and output. read_file loads a whole file, which
 * read_report_records uses to strip the installed template from a report data file and split the
 * rest into name/value records. write_conf_list lays out a configuration root per architecture.
 */
#include "kit/Appcheck.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "kit/Deb.h"
#include "kit/Tool.h"
#include "shared/AppError.h"

namespace fs = std::filesystem;

namespace kit {

RunResult run_appcheck(const std::vector<std::string>& args, const std::string& stdin_text,
                       const std::string& cwd,
                       const std::map<std::string, std::string>& env_extra) {
    // env(1) sets the variables for the child alone and then execs the front end, no shell.
    std::vector<std::string> argv = {"env"};
    // Variables come from a std::map, so they are passed in name order.
    for (const auto& [name, value] : env_extra) argv.push_back(name + "=" + value);
    argv.push_back(APPCHECK_MAIN);
    argv.insert(argv.end(), args.begin(), args.end());
    ToolResult result = run(argv, cwd, stdin_text);
    return {result.status, std::move(result.out), std::move(result.err)};
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw shared::AppError("kit: cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::pair<std::string, std::string>> read_report_records(const std::string& data_file,
                                                                     const std::string& check) {
    fs::path template_file =
        fs::path(APPCHECK_MAIN).parent_path() / check / "report" / "layui" / "diff_res.js";
    // Without an installed template the prefix is empty and the whole file is parsed as records.
    std::string prefix = fs::exists(template_file) ? read_file(template_file.string()) : "";
    std::string data = read_file(data_file);
    // compare also fails when the data is shorter than the template.
    if (data.compare(0, prefix.size(), prefix) != 0) {
        throw shared::AppError("kit: " + data_file + " does not begin with " +
                               template_file.string());
    }
    // A record line is an identifier, " = ", then the value up to the line's end, which may be
    // empty.
    static const std::regex record(R"(^([A-Za-z_][A-Za-z0-9_]*) = (.*)$)");
    std::vector<std::pair<std::string, std::string>> records;
    std::istringstream lines(data.substr(prefix.size()));
    std::string line;
    std::getline(lines, line);  // the empty text before the first record's line feed
    if (!line.empty())
        throw shared::AppError("kit: " + data_file + ": text before the first record: " + line);
    // A line that is no record continues the previous value, e.g. "msg = two" then "lines" gives
    // msg "two\nlines".
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, record)) {
            records.emplace_back(match[1], match[2]);
        } else if (!records.empty()) {
            // A text value standing alone keeps its line feeds.
            records.back().second += "\n" + line;
        } else {
            throw shared::AppError("kit: " + data_file + ": not a record: " + line);
        }
    }
    return records;
}

std::string write_conf_list(const std::string& base, const std::string& list_name,
                            const std::string& content, const std::string& arch) {
    // The architecture is appended to `base` with no separator, e.g. base "x" and arch arm64 give
    // "xarm64/apt_config/...".
    std::string root = arch.empty() || arch == "any" ? base : base + arch;
    std::string path = root + "/apt_config/" + list_name;
    write_file(path, content);
    return path;
}

}  // namespace kit
