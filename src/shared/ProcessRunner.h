#pragma once

#include <optional>
#include <string>
#include <vector>

namespace shared {

struct ProcessOptions {
    /// Bytes written to the child's standard input, which is then closed. Absent: the
    /// child's standard input is /dev/null.
    std::optional<std::string> input;
    /// Working directory of the child only; empty keeps the caller's.
    std::string cwd;
    /// When false, the stream is not captured and goes to the tool's own stream.
    bool capture_stdout = true;
    bool capture_stderr = true;
};

struct ProcessResult {
    /// The exit status; for a child ended by a signal, 128 + the signal number.
    int status = 0;
    /// The signal that ended the child, 0 when it exited.
    int signal = 0;
    std::string out;
    std::string err;
    bool ok() const { return status == 0 && signal == 0; }
};

/// Runs a program with an argument vector, never through a shell. `argv[0]` is looked up on
/// PATH unless it holds a "/". Standard output and standard error are read together, so a
/// child that writes much to both never blocks. Throws AppError when the program cannot be
/// started at all (not found, not executable).
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

/// The argument vector joined with single blanks, as the "Run " log lines show it.
std::string command_line(const std::vector<std::string>& argv);

}  // namespace shared
