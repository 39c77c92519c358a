/*
 * Installs and purges fixture packages with dpkg, serialising every dpkg call across processes
 * with an exclusive flock on one shared lock file. HostLock takes the lock in its constructor and
 * releases it when its descriptor closes. run_dpkg holds a HostLock for its whole retry loop.
 * install records the package name before running dpkg -i, so the destructor purges even a failed
 * install, newest first, so dependents go before what they depend on.
 */
#include "kit/HostPackages.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <thread>

#include "kit/Tool.h"
#include "shared/AppError.h"

namespace kit {

namespace {

// A fixed path rather than TMPDIR, so that every process on the host contends on the same file.
constexpr const char* kLockFile = "/tmp/appcheck-kit-host.lock";

// dpkg runs outside the kit (an engineer's apt-get) may still hold dpkg's own lock; wait for it.
ToolResult run_dpkg(const std::vector<std::string>& argv) {
    HostLock lock;
    ToolResult result;
    // Up to 120 tries 500 ms apart, about a minute; only a failure whose error output mentions
    // "lock" is retried.
    for (int attempt = 0; attempt < 120; ++attempt) {
        result = run(argv);
        if (result.ok() || result.err.find("lock") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return result;
}

}  // namespace

// flock needs no write access; O_CREAT makes the file on first use, and O_CLOEXEC keeps the locked
// descriptor out of the dpkg children.
HostLock::HostLock() : fd_(open(kLockFile, O_RDONLY | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0) throw shared::AppError(std::string("kit: cannot open ") + kLockFile);
    // Blocks until the lock is free; a wait interrupted by a signal (EINTR) is retried.
    while (flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd_);
            throw shared::AppError(std::string("kit: cannot lock ") + kLockFile);
        }
    }
}

HostLock::~HostLock() { close(fd_); }

bool is_root() { return geteuid() == 0; }

void HostPackages::install(const std::string& deb) {
    std::string name = run_checked({"dpkg-deb", "--field", deb, "Package"});
    // dpkg-deb ends its output with a line feed, e.g. "kit-host-base\n" becomes "kit-host-base".
    name.erase(name.find_last_not_of(" \n") + 1);
    // A package installed twice is recorded once, at its first position, so it is purged once.
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
    ToolResult result = run_dpkg({"dpkg", "-i", deb});
    if (!result.ok()) throw shared::AppError("kit: dpkg -i " + deb + " failed:\n" + result.err);
}

HostPackages::~HostPackages() {
    for (auto it = names_.rbegin(); it != names_.rend(); ++it) {
        ToolResult result = run_dpkg({"dpkg", "--purge", *it});
        // A destructor must not throw, so a failed purge is only reported and the remaining
        // packages are still purged.
        if (!result.ok()) std::cerr << "kit: dpkg --purge " << *it << " failed:\n" << result.err;
    }
}

}  // namespace kit
