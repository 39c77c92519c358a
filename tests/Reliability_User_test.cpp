// An ordinary user with sudo rights runs full compliance checks: with -S and the password on
// standard input, then answering the no-echo prompt on a pseudo-terminal, in the same working
// directory (the second run replaces the first's run directory, root's files in it included).
// The password never shows in any process's argument vector or environment, the console, the
// run log, the result tree or the unpack directories; a wrong one ends the run at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "Reliability.h"
#include "kit/Deb.h"
#include "kit/Tool.h"

namespace fs = std::filesystem;

namespace {

/// A user with a password and sudo rights, removed with its home and its sudoers drop-in
/// when the test ends, also when it failed.
class SudoUser {
  public:
    SudoUser()
        : name_("rlyu" + std::to_string(::getpid() % 100000)),
          drop_in_("/etc/sudoers.d/appcheck-rely-" + name_) {
        std::random_device random;
        password_ = "Rly-" + std::to_string(random()) + "-" + std::to_string(random()) + "-pw";
        remove();
        kit::run_checked({"useradd", "-m", "-s", "/bin/sh", name_});
        const kit::ToolResult set = kit::run({"chpasswd"}, "", name_ + ":" + password_ + "\n");
        if (!set.ok()) throw std::runtime_error("chpasswd failed: " + set.err);
        kit::write_file(drop_in_, name_ + " ALL=(ALL:ALL) ALL\n", 0440);
    }
    ~SudoUser() { remove(); }
    SudoUser(const SudoUser&) = delete;
    SudoUser& operator=(const SudoUser&) = delete;

    const std::string& name() const { return name_; }
    const std::string& password() const { return password_; }
    std::string home() const {
        const passwd* account = ::getpwnam(name_.c_str());
        return account != nullptr ? account->pw_dir : "";
    }
    /// The command line that runs `argv` as this user.
    std::vector<std::string> as_user(const std::vector<std::string>& argv) const {
        std::vector<std::string> full = {"runuser", "-u", name_, "--"};
        full.insert(full.end(), argv.begin(), argv.end());
        return full;
    }

  private:
    void remove() {
        std::error_code ignored;
        fs::remove(drop_in_, ignored);
        // sudo's timestamp records of the user go with it.
        kit::run({"userdel", "-r", "-f", name_});
        fs::remove_all("/run/sudo/ts/" + name_, ignored);
    }
    std::string name_;
    std::string drop_in_;
    std::string password_;
};

/// Looks through every process's argument vector and environment, over and over, until
/// stopped; remembers any that held the secret.
class ProcessScan {
  public:
    explicit ProcessScan(std::string secret)
        : secret_(std::move(secret)), thread_([this] { loop(); }) {}
    ~ProcessScan() { stop(); }
    /// Stops the scan and returns the findings and the number of rounds made.
    std::pair<std::vector<std::string>, int> stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return {found_, rounds_};
    }

  private:
    void loop() {
        while (!done_) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator("/proc", ec)) {
                const std::string pid = entry.path().filename();
                if (pid.find_first_not_of("0123456789") != std::string::npos ||
                    pid == std::to_string(::getpid()))
                    continue;
                for (const char* what : {"cmdline", "environ"}) {
                    // A process may end while it is read: what was read so far still counts.
                    const int fd = ::open((entry.path() / what).c_str(), O_RDONLY | O_CLOEXEC);
                    if (fd < 0) continue;
                    std::string content;
                    char buffer[4096];
                    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                        content.append(buffer, static_cast<std::size_t>(n));
                    ::close(fd);
                    if (content.find(secret_) != std::string::npos)
                        found_.push_back(pid + "/" + what);
                }
            }
            ++rounds_;
        }
    }
    std::string secret_;
    std::atomic<bool> done_{false};
    std::vector<std::string> found_;
    int rounds_ = 0;
    std::thread thread_;
};

struct PtyRun {
    int status = -1;
    std::string output;  // everything the terminal showed
};

/// Runs `argv` on a new pseudo-terminal; once `prompt` shows, types `answer` and a line feed.
PtyRun run_on_pty(const std::vector<std::string>& argv, const std::string& cwd,
                  const std::string& prompt, const std::string& answer) {
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0) throw std::runtime_error("forkpty failed");
    if (child == 0) {
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (::chdir(cwd.c_str()) == 0) ::execvp(args[0], args.data());
        ::_exit(127);
    }
    PtyRun run;
    bool answered = false;
    for (;;) {
        pollfd pfd{master, POLLIN, 0};
        if (::poll(&pfd, 1, 120000) <= 0) {
            // Silent for two minutes: the run hangs (a lost answer waits forever). End it, so
            // that the test fails instead of waiting too.
            ::kill(-child, SIGKILL);
            run.output += "\n[no output for 120 s: run killed]";
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the child and its descendants closed the terminal
        run.output.append(buffer, static_cast<std::size_t>(n));
        if (!answered && run.output.find(prompt) != std::string::npos) {
            const std::string line = answer + "\n";
            (void)!::write(master, line.data(), line.size());
            answered = true;
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(master);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

class OrdinaryUser : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kit::is_root())
            GTEST_SKIP() << "needs root: creates a user with sudo rights and installs fixtures";
        user.emplace();
        if (!kit::run(user->as_user({"test", "-x", APPCHECK_MAIN})).ok())
            GTEST_SKIP() << "the build tree is not reachable for an ordinary user: "
                         << APPCHECK_MAIN;
        app.emplace("rly-user", dir.str(), host);
        work = dir / "work";
        fs::create_directories(work);
        kit::run_checked({"chown", user->name(), work});
    }

    /// The user's run of the front end: env sets the configuration root, no shell between.
    std::vector<std::string> command(bool with_s) const {
        // The target index goes where a user's run keeps it by default: under the user's home.
        std::vector<std::string> argv = {"env", "-u", "APPCHECK_TARGET_CACHE",
                                         "APPCHECK_CONF_ROOT=" + app->conf_root, APPCHECK_MAIN};
        for (const std::string& arg : app->args()) {
            if (arg != "-S" || with_s) argv.push_back(arg);
        }
        return user->as_user(argv);
    }

    /// Every place the run wrote to that could hold the secret.
    void expect_secret_nowhere(const std::string& secret, const std::string& console) {
        EXPECT_EQ(console.find(secret), std::string::npos) << "the console showed the password";
        EXPECT_EQ(rely::files_holding(work, secret), std::vector<std::string>{});
        EXPECT_EQ(rely::files_holding(user->home(), secret), std::vector<std::string>{});
        for (const std::string& unpack : rely::unpack_dirs())
            EXPECT_EQ(rely::files_holding(unpack, secret), std::vector<std::string>{});
    }

    kit::TempDir dir{"appcheck-rely-user"};
    kit::HostPackages host;
    std::optional<SudoUser> user;
    std::optional<rely::App> app;
    std::string work;
};

TEST_F(OrdinaryUser, TwoRunsWithSudoKeepThePasswordSecret) {
    const std::string run = rely::run_dir(work, *app);

    // First run: -S, the password on standard input, the process table watched meanwhile.
    ProcessScan scan(user->password());
    const kit::ToolResult first = kit::run(command(true), work, user->password());
    const auto [in_processes, rounds] = scan.stop();
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_GT(rounds, 2);
    EXPECT_EQ(in_processes, std::vector<std::string>{}) << "a process carried the password";
    expect_secret_nowhere(user->password(), first.out + first.err);
    EXPECT_TRUE(fs::exists(run + "/report/report.html"));
    // What root wrote during the run sits in the user's own directories: the run's cache and
    // the target index under the user's home, which the second run refreshes.
    const std::string index = user->home() + "/.cache/appcheck/targets";
    ASSERT_TRUE(fs::is_directory(index));
    bool root_owned = false;
    for (const std::string& dir : {run + "/cache", index}) {
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            struct stat info {};
            if (::lstat(entry.path().c_str(), &info) == 0 && info.st_uid == 0) root_owned = true;
        }
    }
    EXPECT_TRUE(root_owned) << "sudo apt update left no file of root's in the user's directories";
    kit::run_checked(user->as_user({"touch", run + "/first-run-marker"}));

    // Second run in the same place, the password typed at the no-echo prompt.
    ProcessScan scan2(user->password());
    const PtyRun second =
        run_on_pty(command(false), work, "Enter your password: ", user->password());
    const auto [in_processes2, rounds2] = scan2.stop();
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find("Enter your password: "), std::string::npos) << second.output;
    EXPECT_EQ(in_processes2, std::vector<std::string>{});
    expect_secret_nowhere(user->password(), second.output);
    EXPECT_FALSE(fs::exists(run + "/first-run-marker"))
        << "the first run's directory was not replaced";
    EXPECT_TRUE(fs::exists(run + "/report/report.html"));
    EXPECT_NE(second.output.find("[100%]"), std::string::npos) << second.output;
}

TEST_F(OrdinaryUser, WrongPasswordEndsTheRunOnce) {
    const std::string wrong = "Wrong-" + user->password();
    const auto started = std::chrono::steady_clock::now();
    const kit::ToolResult result = kit::run(command(true), work, wrong);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started);
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_TRUE(result.err.ends_with("更新软件源失败，请检查源地址是否正确\n")) << result.err;
    // sudo reads the one password it is given and gives up; nothing asks again.
    EXPECT_LT(seconds.count(), 30);
    EXPECT_EQ(result.out.find("Enter your password"), std::string::npos);
    expect_secret_nowhere(wrong, result.out + result.err);

    // A package the user may not read ends the run before anything else.
    const std::string unreadable = dir / "unreadable.deb";
    fs::copy_file(app->deb, unreadable);
    fs::permissions(unreadable, fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> argv = command(true);
    *std::find(argv.begin(), argv.end(), app->deb) = unreadable;
    const kit::ToolResult denied = kit::run(argv, work, user->password());
    EXPECT_EQ(denied.status, 1);
    EXPECT_TRUE(denied.err.ends_with("软件包文件不存在或不可读: " + unreadable + "\n"))
        << denied.err;
}

}  // namespace
