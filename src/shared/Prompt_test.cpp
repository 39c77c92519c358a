#include "shared/Prompt.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace shared {
namespace {

// The prompt on a terminal of its own, answered the moment it shows, as a script or a fast
// typist answers it: by then echo is off, so the answer is neither shown nor thrown away.
TEST(Prompt, AnswerTypedAsSoonAsThePromptShowsIsReadWithoutEcho) {
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(result[0]);
        const std::string answer = read_password("Secret please: ");
        (void)!::write(result[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(result[1]);

    std::string shown;
    bool echo_was_off = false;
    bool answered = false;
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 20000) <= 0) {
            ::kill(child, SIGKILL);
            ADD_FAILURE() << "no end of the prompt in 20 s; the terminal showed: " << shown;
            break;
        }
        char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // the child closed the terminal
        shown.append(buffer, static_cast<std::size_t>(n));
        if (!answered && shown.find("Secret please: ") != std::string::npos) {
            termios mode{};
            echo_was_off = ::tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO) == 0;
            (void)!::write(master, "s3cret\n", 7);
            answered = true;
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(master);
    std::string answer;
    char buffer[64];
    for (ssize_t n; (n = ::read(result[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(result[0]);

    EXPECT_TRUE(echo_was_off) << "the prompt showed while echo was still on";
    EXPECT_EQ(answer, "s3cret");
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
}

}  // namespace
}  // namespace shared
