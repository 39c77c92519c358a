#pragma once

#include <optional>
#include <string>
#include <vector>

namespace frontend {

/// The parsed command line. Every field is absent unless given; flags are off unless given.
struct Options {
    std::optional<std::string> package;
    std::optional<std::string> os_runable;
    std::optional<std::string> os_to_check;
    std::optional<std::string> level;
    std::optional<std::string> arch_to_check;
    std::optional<long long> java_jdk;
    bool S = false;
    bool abi_check = false;
    std::optional<std::string> old_version;
    std::optional<std::string> new_version;
    std::optional<std::string> ulmex_path;
    bool os_check = false;
    bool os_list = false;
    std::optional<std::string> old_os_version;
    std::optional<std::string> new_os_version;
};

/// What parsing asks the program to do besides running a mode.
struct ParseOutcome {
    Options options;
    bool show_help = false;
    /// Non-empty: a command-line error; usage and this line go to standard error, status 2.
    std::string error;
};

ParseOutcome parse_args(const std::vector<std::string>& args, const std::string& prog = "appcheck_main");

std::string usage_text(const std::string& prog = "appcheck_main");
std::string help_text(const std::string& prog = "appcheck_main");

/// A whole number in decimal notation with an optional sign and blanks around it, as the Java
/// version prompt and --java-jdk take it; nothing otherwise.
std::optional<long long> parse_whole_number(const std::string& text);

}  // namespace frontend
