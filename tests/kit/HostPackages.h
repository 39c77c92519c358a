#pragma once

#include <string>
#include <vector>

namespace kit {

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
