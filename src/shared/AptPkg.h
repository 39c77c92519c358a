#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shared {

/// The one adapter in front of libapt-pkg. Every call initialises the library once, drains
/// apt's global error stack afterwards and turns what it held into an AppError, so apt's
/// globals never leak into the checks.
namespace aptpkg {

/// Debian version ordering: negative, zero or positive.
int compare_versions(const std::string& a, const std::string& b);

/// The host's package cache, opened read-only without taking the dpkg lock.
class HostCache {
public:
    HostCache();
    ~HostCache();
    HostCache(const HostCache&) = delete;
    HostCache& operator=(const HostCache&) = delete;

    /// The installed version of a package (any architecture; the native one first), or
    /// nothing when the cache does not report it as installed.
    std::optional<std::string> installed_version(const std::string& name) const;

private:
    struct Impl;
    Impl* impl_;
};

/// The process's shared host cache, opened on first use and opened again only when dpkg's
/// status file has changed since (a test or a caller may install packages between calls).
/// Not thread-safe. The reference stays valid until the next call that reopens it.
const HostCache& host_cache();

/// Convenience: asks the shared host cache for one package.
std::optional<std::string> installed_version(const std::string& name);

/// One paragraph of a control file: its fields in file order.
using Paragraph = std::vector<std::pair<std::string, std::string>>;

/// Reads a control file with apt's tag-file reader. Throws AppError with apt's error text
/// when the file cannot be opened or read.
std::vector<Paragraph> read_tag_file(const std::string& path);

/// One entry of a dependency field: name, version, relation ("" when unversioned).
struct DepEntry {
    std::string name;
    std::string version;
    std::string relation;
};

/// A dependency field parsed by apt's source-dependency parser for the host architecture,
/// as or-groups of entries in the order written. Throws AppError when the value is
/// rejected.
std::vector<std::vector<DepEntry>> parse_src_depends(const std::string& value);

}  // namespace aptpkg
}  // namespace shared
