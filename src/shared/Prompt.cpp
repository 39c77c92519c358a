#include "shared/Prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace shared {

namespace {

/// Reads one line from `fd` byte by byte, so nothing after the line feed is consumed.
std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

std::string read_password(const std::string& prompt) {
    int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        // No controlling terminal (a pipeline): read the line from standard input, as a
        // terminal-less password prompt usually does, with the prompt on standard error.
        std::fputs(prompt.c_str(), stderr);
        std::fflush(stderr);
        std::string line;
        std::getline(std::cin, line);
        std::fputs("\n", stderr);
        return line;
    }
    // Echo goes off (dropping what was typed before) before the prompt shows: an answer typed
    // as soon as the prompt appears is then neither echoed nor thrown away.
    termios saved{};
    bool restore = ::tcgetattr(tty, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    (void)!::write(tty, prompt.data(), prompt.size());
    std::string line = read_line(tty);
    if (restore) ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    return line;
}

}  // namespace shared
