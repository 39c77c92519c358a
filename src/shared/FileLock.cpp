/*
 * Opens the lock file, creating it if needed, and takes an exclusive flock on it, retrying when a
 * signal interrupts the wait. The destructor's close releases the lock. On a lock failure the
 * descriptor is closed before throwing.
 */
#include "shared/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shared/AppError.h"

namespace shared {

FileLock::FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0) throw AppError("无法打开锁文件 " + path + ": " + std::strerror(errno));
    int result = 0;
    while ((result = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        const int error = errno;
        ::close(fd_);
        throw AppError("无法锁定 " + path + ": " + std::strerror(error));
    }
}

FileLock::~FileLock() { ::close(fd_); }

}  // namespace shared
