/*
 * Exercises run_process against real host programs (sh, cat, head, tr, pwd), so each test needs
 * only the ordinary shell utilities on PATH and a writable temporary directory. The tests cover
 * exit and signal reporting, reading both output streams while input is fed, uncaptured streams, a
 * working directory set for the child alone, start failures, and waits that signal interruptions
 * keep breaking.
 */
#include "shared/ProcessRunner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shared/AppError.h"

namespace shared {
namespace {

namespace fs = std::filesystem;

TEST(ProcessRunner, ReportsExitStatusAndSignal) {
    struct Case {
        std::vector<std::string> argv;
        int status;
        int signal;
    };
    // A child ended by a signal is expected to report 128 plus that signal as its status, so ok()
    // is false for both signalled cases even though the shell never chose an exit code.
    const Case cases[] = {
        {{"true"}, 0, 0},
        {{"sh", "-c", "exit 3"}, 3, 0},
        {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, SIGTERM},
        {{"sh", "-c", "kill -KILL $$"}, 128 + SIGKILL, SIGKILL},
    };
    for (const Case& c : cases) {
        ProcessResult result = run_process(c.argv);
        EXPECT_EQ(result.status, c.status) << command_line(c.argv);
        EXPECT_EQ(result.signal, c.signal) << command_line(c.argv);
        EXPECT_EQ(result.ok(), c.status == 0) << command_line(c.argv);
    }
}

TEST(ProcessRunner, ReadsMegabytesOnBothStreamsAtOnce) {
    // Standard error first: a runner that reads standard output to its end before standard
    // error would wait forever on a child blocked writing the second stream.
    ProcessResult result = run_process(
        {"sh", "-c",
         "head -c 8000000 /dev/zero | tr '\\0' e >&2; head -c 8000000 /dev/zero | tr '\\0' o"});
    // Eight million bytes per stream is far more than a pipe buffer holds, so the child stalls on
    // its first stream unless the runner drains both.
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.out, std::string(8000000, 'o'));
    EXPECT_EQ(result.err, std::string(8000000, 'e'));
}

TEST(ProcessRunner, FeedsInputWhileReadingOutput) {
    std::string input;
    // Numbered lines build about 8 MB of input, more than a pipe holds at once, so cat blocks
    // writing its output unless the runner reads output while it is still writing input.
    for (int i = 0; input.size() < 8000000; ++i) input += std::to_string(i) + '\n';
    ProcessOptions options;
    options.input = input;
    ProcessResult result = run_process({"cat"}, options);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.out, input);

    // Input that is present but empty gives the child a standard input that ends at once, so cat
    // exits having written nothing.
    options.input = "";
    EXPECT_EQ(run_process({"cat"}, options).out, "");
}

TEST(ProcessRunner, SurvivesChildThatLeavesInputUnread) {
    ProcessOptions options;
    options.input = std::string(8000000, 'x');
    // The shell exits without reading its 8 MB of input; the runner must stop feeding a pipe whose
    // reader is gone and still report the child's own status and output.
    ProcessResult result = run_process({"sh", "-c", "echo early"}, options);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.out, "early\n");
}

TEST(ProcessRunner, GivesEmptyInputWhenNoneIsSet) {
    // With no input set, standard input is /dev/null, so cat sees end of file at once instead of
    // waiting on the test's own input.
    ProcessResult result = run_process({"cat"});
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.out, "");
}

TEST(ProcessRunner, LeavesUncapturedStreamToTheTool) {
    ProcessOptions options;
    options.capture_stdout = false;
    // With capture_stdout off, "to-the-tool" goes to the test's own standard output and out stays
    // empty, while standard error is still captured.
    ProcessResult result =
        run_process({"sh", "-c", "echo to-the-tool; echo captured >&2"}, options);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "captured\n");
}

TEST(ProcessRunner, ChangesDirectoryForTheChildOnly) {
    const fs::path before = fs::current_path();
    ProcessOptions options;
    // Assumes /usr/share exists on the host; the test's own working directory must be unchanged
    // afterwards.
    options.cwd = "/usr/share";
    EXPECT_EQ(run_process({"pwd"}, options).out, "/usr/share\n");
    EXPECT_EQ(fs::current_path(), before);
}

TEST(ProcessRunner, ThrowsWhenProgramCannotStart) {
    // Named with the process id so concurrent test runs do not share the directory.
    const fs::path dir = fs::temp_directory_path() / ("runner_test." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string plain = (dir / "plain").string();
    // The script exists but is left without execute permission (mode 0644), so starting it fails
    // with permission denied rather than not found.
    std::ofstream(plain) << "#!/bin/sh\n";
    ::chmod(plain.c_str(), 0644);

    struct Case {
        std::string program;
        std::string cwd;
        std::string message;
    };
    // Each expected message names only the program and, in the third case, the working directory,
    // so neither the argument nor the input given to the run may show up in it.
    const Case cases[] = {
        {"appcheck-no-such-program", "",
         "Cannot start program \"appcheck-no-such-program\": No such file or directory"},
        {plain, "", "Cannot start program \"" + plain + "\": Permission denied"},
        {"true", "/nonexistent/dir",
         "Cannot start program \"true\" in working directory \"/nonexistent/dir\": No such file "
         "or directory"},
    };
    for (const Case& c : cases) {
        ProcessOptions options;
        options.cwd = c.cwd;
        options.input = "secret-password\n";
        try {
            run_process({c.program, "secret-argument"}, options);
            ADD_FAILURE() << "no error for " << c.program;
        } catch (const AppError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    fs::remove_all(dir);
}

void on_alarm(int) {}

TEST(ProcessRunner, KeepsWaitingThroughInterruptions) {
    // Without SA_RESTART every timer tick interrupts poll and waitpid with EINTR.
    struct sigaction action {};
    struct sigaction old_action {};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    // The handler is installed with sa_flags zero, so without SA_RESTART; the previous action is
    // saved so it can be put back.
    ASSERT_EQ(sigaction(SIGALRM, &action, &old_action), 0);
    // The timer fires every 1000 microseconds, so roughly 300 times during the child's 0.3 s
    // sleep.
    itimerval timer{{0, 1000}, {0, 1000}};
    itimerval stopped{};
    setitimer(ITIMER_REAL, &timer, nullptr);

    ProcessOptions options;
    options.input = "in\n";
    ProcessResult result = run_process({"sh", "-c", "sleep 0.3; cat; echo done >&2"}, options);

    // Stopped right after the run so that no later test receives ticks.
    setitimer(ITIMER_REAL, &stopped, nullptr);
    sigaction(SIGALRM, &old_action, nullptr);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.out, "in\n");
    EXPECT_EQ(result.err, "done\n");
}

TEST(ProcessRunner, CommandLineJoinsWithBlanks) {
    EXPECT_EQ(command_line({"apt-cache", "madison", "-o", "Dir::Etc=a b", "pkg"}),
              "apt-cache madison -o Dir::Etc=a b pkg");
    // An empty vector joins to an empty string.
    EXPECT_EQ(command_line({}), "");
}

}  // namespace
}  // namespace shared
