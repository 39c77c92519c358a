/*
 * Thin wrappers over shared::run_process. run forwards the working directory and input and copies
 * status and output into a ToolResult. run_checked turns a non-zero exit into an AppError that
 * carries the command line, the status, the error output and then the standard output.
 */
#include "kit/Tool.h"

#include "shared/AppError.h"
#include "shared/ProcessRunner.h"

namespace kit {

ToolResult run(const std::vector<std::string>& argv, const std::string& cwd,
               const std::optional<std::string>& input) {
    shared::ProcessOptions options;
    options.cwd = cwd;
    options.input = input;
    shared::ProcessResult result = shared::run_process(argv, options);
    return {result.status, std::move(result.out), std::move(result.err)};
}

std::string run_checked(const std::vector<std::string>& argv, const std::string& cwd) {
    ToolResult result = run(argv, cwd);
    if (!result.ok()) {
        throw shared::AppError("kit: " + shared::command_line(argv) + " exited with " +
                               std::to_string(result.status) + ":\n" + result.err + result.out);
    }
    return result.out;
}

}  // namespace kit
