#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kit {

/// What a finished tool run left behind.
struct ToolResult {
    int status = 0;
    std::string out;
    std::string err;
    bool ok() const { return status == 0; }
};

/// Runs a tool with an argument vector (no shell), in `cwd` when given, with `input` as its whole
/// standard input (none: /dev/null). Throws when the tool cannot be started.
ToolResult run(const std::vector<std::string>& argv, const std::string& cwd = {},
               const std::optional<std::string>& input = std::nullopt);

/// Like run, but a non-zero exit status throws with the command line and the tool's error
/// output, so that a broken fixture stops the test at the step that broke it.
std::string run_checked(const std::vector<std::string>& argv, const std::string& cwd = {});

}  // namespace kit
