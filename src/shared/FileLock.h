#pragma once

#include <string>

namespace shared {

/// An exclusive advisory lock (flock) on a file, created when missing, held until destruction.
/// Processes that take the same file's lock wait for one another.
class FileLock {
  public:
    /// Blocks until the lock is taken. Throws AppError when the file cannot be opened or locked.
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_;
};

}  // namespace shared
