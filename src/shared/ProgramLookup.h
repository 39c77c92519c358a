#pragma once

#include <optional>
#include <string>

namespace shared {

/// Where a program would be started from: `name` itself when it holds a "/", otherwise the
/// first executable regular file of that name in a directory of PATH. Nothing when it
/// cannot be started, so a caller can report a missing tool in its own terms before
/// run_process would end the run.
std::optional<std::string> find_program(const std::string& name);

}  // namespace shared
