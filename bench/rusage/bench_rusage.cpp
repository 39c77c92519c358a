// bench_rusage OUT_FILE PROGRAM ARGS...: runs the program (standard streams inherited) and
// writes to OUT_FILE its wall time, its own CPU time apart from that of the processes it
// waited for, its own peak memory, and its exit status, one "key value" line each.
//
// The child is left a zombie (waitid with WNOWAIT) so that /proc still shows its final own and
// children's times separately; wait4 alone would report them summed. Its own peak memory is
// VmHWM, sampled while it runs (a high-water mark, so the last sample is at most one sampling
// interval late).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

long peak_rss_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Fields 14 to 17 of /proc/PID/stat: utime, stime, cutime, cstime in clock ticks.
std::vector<long> cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    // words[0] is field 3 (state).
    return {std::stol(words.at(11)), std::stol(words.at(12)), std::stol(words.at(13)),
            std::stol(words.at(14))};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_rusage OUT_FILE PROGRAM ARGS...\n");
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
        std::perror(argv[2]);
        return 127;
    }
    long peak = -1;
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            break;
        }
        long now = peak_rss_kb(pid);
        if (now > peak) peak = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<long> ticks = cpu_ticks(pid);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ofstream out(argv[1]);
    out << "wall_s " << wall << "\n"
        << "self_user_s " << ticks[0] / hz << "\n"
        << "self_sys_s " << ticks[1] / hz << "\n"
        << "children_user_s " << ticks[2] / hz << "\n"
        << "children_sys_s " << ticks[3] / hz << "\n"
        << "self_peak_rss_kb " << peak << "\n"
        << "max_rss_any_kb " << usage.ru_maxrss << "\n"
        << "exit_status " << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status))
        << "\n";
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
