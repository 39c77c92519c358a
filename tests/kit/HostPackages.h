#pragma once

#include <string>
#include <vector>

namespace kit {

/// Serialises changes of the host's package state between test processes (ctest -j, other
/// worktrees): HostPackages holds it around each dpkg call, and a test that proves the host's
/// apt and dpkg state unchanged holds it from its first look to its last.
class HostLock {
  public:
    HostLock();
    ~HostLock();
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;

  private:
    int fd_;
};

/// True when the tests run as root (needed for dpkg -i and sudo-free apt updates).
bool is_root();

/// Fixture packages installed on the host with dpkg -i; the destructor purges them in reverse
/// order of installation, also when the test failed. Tests that need it first check
///     if (!kit::is_root()) GTEST_SKIP() << "needs root: installs fixture packages with dpkg";
class HostPackages {
  public:
    HostPackages() = default;
    ~HostPackages();
    HostPackages(const HostPackages&) = delete;
    HostPackages& operator=(const HostPackages&) = delete;

    /// Installs the .deb and remembers its package name for the purge; throws when dpkg fails
    /// (a package that dpkg left half-installed is still purged).
    void install(const std::string& deb);

    const std::vector<std::string>& names() const { return names_; }

  private:
    std::vector<std::string> names_;
};

}  // namespace kit
