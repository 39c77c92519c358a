/*
 * Runs one program as a child with posix_spawnp, optionally feeding it input text and capturing
 * its stdout and stderr, then waits for it to exit. run_process sets up the file actions and
 * attributes, spawns the child and closes the parent's copies of the child's pipe ends. It then
 * polls the non-blocking pipes, writing input and reading output, until every parent end is
 * closed, and finally reaps the child. Small RAII helpers close descriptors, restore the signal
 * mask and reap the child on every path, including exceptions. command_line joins the arguments
 * for display.
 */
#include "shared/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "shared/AppError.h"

// The environment passed to posix_spawnp, so the child inherits this process's variables.
extern char** environ;

namespace shared {
namespace {

/// Owns one file descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    // The source is left at -1, so only one object ever closes the descriptor.
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        // Without this check, a self-move would close the descriptor it is about to keep.
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    // Safe to call repeatedly; only the first call closes anything.
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// A default-constructed Pipe has both ends closed; run_process uses open() to tell which pipes
// were made.
struct Pipe {
    Fd read;
    Fd write;
};

AppError system_error(const std::string& what, int error) {
    return AppError(what + ": " + std::strerror(error));
}

/// Both ends close-on-exec, so no child inherits the parent's ends; posix_spawn's dup2 clears
/// the flag on the copy the child is meant to have.
Pipe make_pipe() {
    int fds[2];
    // pipe2 sets O_CLOEXEC atomically at creation, with no window in which another spawn could
    // inherit the ends.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw system_error("Cannot create a pipe", errno);
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void set_nonblocking(const Fd& fd) {
    // Non-blocking ends let drain and feed return on EAGAIN, so one full pipe cannot stall the
    // poll loop.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        throw system_error("Cannot configure a pipe", errno);
}

/// Keeps SIGPIPE blocked for the life of the guard, so a child that exits before reading all of
/// its input turns our write into EPIPE instead of killing the tool. A SIGPIPE raised meanwhile
/// is consumed before the old mask comes back.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&pipe_set_);
        sigaddset(&pipe_set_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        // A SIGPIPE that was already pending before the guard belongs to the caller and is left
        // for it; only one raised during the guard is consumed.
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        // pthread_sigmask changes only the calling thread's mask; the old mask is kept both to
        // restore it and to pass to the child.
        pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
    }
    ~SigpipeGuard() {
        if (!was_pending_) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                timespec zero{};
                // A zero timeout means this never blocks; it takes one pending SIGPIPE and retries
                // only when interrupted.
                while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
        }
        // The mask is restored only after the pending signal is taken, so that signal is never
        // delivered.
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

    const sigset_t& old_mask() const { return old_mask_; }

  private:
    sigset_t pipe_set_;
    sigset_t old_mask_;
    bool was_pending_ = false;
};

class SpawnActions {
  public:
    // The file actions are initialised on construction and destroyed on every exit path.
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttr {
  public:
    // The spawn attributes are likewise destroyed on every exit path.
    SpawnAttr() { posix_spawnattr_init(&attr_); }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_;
};

bool is_directory(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a directory counts as a directory.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// Reads what is there without blocking; false once the writer has closed its end.
bool drain(const Fd& fd, std::string& sink) {
    // Keeps reading until EAGAIN, so each poll wake-up empties whatever is buffered, 64 KiB at a
    // time.
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            sink.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // A zero-byte read means every writer has closed, which is end of file.
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        throw system_error("Cannot read the output of a child process", errno);
    }
}

/// Writes as much of `input` from `offset` as the pipe takes; false when the child has closed
/// its end, after which the rest of the input is dropped.
bool feed(const Fd& fd, const std::string& input, std::size_t& offset) {
    while (offset < input.size()) {
        // A partial write advances offset, and the loop tries again for the rest.
        ssize_t n = ::write(fd.get(), input.data() + offset, input.size() - offset);
        if (n >= 0) {
            offset += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        // EPIPE arrives here instead of a fatal signal because SigpipeGuard blocks SIGPIPE during
        // the run.
        if (errno == EPIPE) return false;
        throw system_error("Cannot write to the input of a child process", errno);
    }
    return true;
}

/// A started child that is always reaped: when the run is abandoned by an error, the child is
/// killed rather than left running with nobody reading its pipes.
class Child {
  public:
    // A positive pid_ marks a child that has not been reaped yet.
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int raw = 0;
            while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
            }
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void wait(ProcessResult& result) {
        int raw = 0;
        // Interrupted waits are retried; any other failure throws with pid_ still set, so the
        // destructor kills and reaps the child.
        while (::waitpid(pid_, &raw, 0) < 0) {
            if (errno != EINTR) throw system_error("Cannot wait for a child process", errno);
        }
        // Cleared so the destructor does not kill a child that has already been reaped.
        pid_ = -1;
        if (WIFSIGNALED(raw)) {
            result.signal = WTERMSIG(raw);
            // A signal death is reported as 128 plus the signal number, so SIGKILL (9) gives
            // status 137.
            result.status = 128 + result.signal;
        } else {
            result.status = WEXITSTATUS(raw);
        }
    }

  private:
    pid_t pid_;
};

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    // The program name is argv[0]; posix_spawnp searches PATH for it.
    if (argv.empty() || argv.front().empty())
        throw AppError("Cannot start a program: no program named");
    const std::string& program = argv.front();

    // Built before the spawn, so old_mask() still holds the caller's mask when it is handed to the
    // child.
    SigpipeGuard sigpipe_guard;
    SpawnActions actions;
    SpawnAttr attr;

    Pipe in, out, err;
    if (options.input) {
        in = make_pipe();
        // The child gets the pipe's read end as stdin; the close-on-exec originals disappear when
        // it execs.
        posix_spawn_file_actions_adddup2(actions.get(), in.read.get(), STDIN_FILENO);
    } else {
        // Without input, the child reads /dev/null and sees end of file at once instead of sharing
        // this process's stdin.
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    // A stream that is not captured is inherited from this process.
    if (options.capture_stdout) {
        out = make_pipe();
        posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO);
    }
    if (options.capture_stderr) {
        err = make_pipe();
        posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO);
    }
    // addchdir_np is a glibc extension that changes directory in the child before exec.
    if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(actions.get(), options.cwd.c_str());

    // The child starts with the caller's signal mask and a default SIGPIPE, whatever this
    // process does with it.
    sigset_t pipe_default;
    sigemptyset(&pipe_default);
    sigaddset(&pipe_default, SIGPIPE);
    // The child starts with the caller's original mask, not the guard's mask that blocks SIGPIPE.
    posix_spawnattr_setsigmask(attr.get(), &sigpipe_guard.old_mask());
    posix_spawnattr_setsigdefault(attr.get(), &pipe_default);
    posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // posix_spawnp takes non-const char pointers; argv owns the strings and outlives the call.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    // The argument vector must end with a null pointer.
    args.push_back(nullptr);

    pid_t pid = 0;
    int spawn_error =
        ::posix_spawnp(&pid, program.c_str(), actions.get(), attr.get(), args.data(), environ);
    if (spawn_error != 0) {
        // posix_spawn reports a failed chdir and a failed exec alike; tell them apart for the user.
        if (!options.cwd.empty() && !is_directory(options.cwd))
            throw system_error("Cannot start program \"" + program + "\" in working directory \"" +
                                   options.cwd + "\"",
                               spawn_error);
        throw system_error("Cannot start program \"" + program + "\"", spawn_error);
    }
    // From here on, every exit path reaps the child.
    Child child(pid);

    // Closing the parent's copies of the child's ends is required for end of file: the child sees
    // EOF on stdin, and drain sees EOF once the child exits.
    in.read.reset();
    out.write.reset();
    err.write.reset();

    ProcessResult result;
    std::size_t offset = 0;
    if (in.write.open()) {
        set_nonblocking(in.write);
        // Empty input closes the write end at once, so the child gets end of file immediately.
        if (options.input->empty()) in.write.reset();
    }
    if (out.read.open()) set_nonblocking(out.read);
    if (err.read.open()) set_nonblocking(err.read);

    // The loop ends only when input is fully written or refused and both outputs have reached end
    // of file; waiting comes after.
    while (in.write.open() || out.read.open() || err.read.open()) {
        pollfd fds[3];
        nfds_t count = 0;
        // Each slot records the pollfd index of one open end, or -1 when that end is not polled
        // this round.
        int in_slot = -1, out_slot = -1, err_slot = -1;
        if (in.write.open()) {
            in_slot = static_cast<int>(count);
            fds[count++] = pollfd{in.write.get(), POLLOUT, 0};
        }
        if (out.read.open()) {
            out_slot = static_cast<int>(count);
            fds[count++] = pollfd{out.read.get(), POLLIN, 0};
        }
        if (err.read.open()) {
            err_slot = static_cast<int>(count);
            fds[count++] = pollfd{err.read.get(), POLLIN, 0};
        }
        // An infinite timeout: the loop wakes only on pipe activity or on interruption, which
        // restarts the round.
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            throw system_error("Cannot wait for the output of a child process", errno);
        }
        if (in_slot >= 0 && fds[in_slot].revents != 0) {
            // POLLERR or POLLHUP on the write end means the reader is gone, so nothing more is
            // written.
            bool open = (fds[in_slot].revents & (POLLERR | POLLHUP)) == 0 &&
                        feed(in.write, *options.input, offset);
            // Closing once everything is written sends end of file to the child; it is also closed
            // when the child stops reading.
            if (!open || offset == options.input->size()) in.write.reset();
        }
        // drain returns false at end of file, and only then is the read end closed.
        if (out_slot >= 0 && fds[out_slot].revents != 0 && !drain(out.read, result.out))
            out.read.reset();
        if (err_slot >= 0 && fds[err_slot].revents != 0 && !drain(err.read, result.err))
            err.read.reset();
    }

    // Reached only when all parent ends are closed, so waiting here cannot deadlock on a full
    // pipe.
    child.wait(result);
    return result;
}

// Joins the arguments with single spaces and no quoting: {"ls", "-l"} gives "ls -l".
std::string command_line(const std::vector<std::string>& argv) {
    std::string line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) line += ' ';
        line += argv[i];
    }
    return line;
}

}  // namespace shared
