#pragma once

#include <string>
#include <vector>

namespace kit {

struct RepoOptions {
    /// Architectures named in Release, one Contents-<arch> (+ .gz) for each; a Contents file
    /// holds the packages whose file name ends in _<arch>.deb or _all.deb.
    std::vector<std::string> architectures = {"amd64"};
    /// Further options inside the source line's brackets after trusted=yes, e.g. "arch=arm64".
    std::string list_options;
};

/// A flat apt repository in a local directory: the .debs, Packages (+ .gz), Contents-<arch>
/// (+ .gz) for apt-file and a Release with its Architectures line, all made by apt-ftparchive.
/// Its source list file "<dir>.list" holds the one line
///     deb [trusted=yes] file:<dir> ./
///
/// apt-file 3.3 needs no Contents of its own making: /etc/apt/apt.conf.d/50apt-file.conf gives
/// the Contents-deb target a flatMetaKey "Contents-$(ARCHITECTURE)", so apt update fetches
/// Contents-<arch> of a flat repository beside Packages, and apt-file search with the same
/// options reads it from the lists directory.
class LocalRepo {
  public:
    /// Copies `debs` into `dir` (made if missing) and writes the indexes and the source list.
    LocalRepo(const std::string& dir, const std::vector<std::string>& debs,
              RepoOptions options = {});

    /// Copies more packages in and writes the indexes anew (an apt update is then needed).
    void add(const std::vector<std::string>& debs);

    const std::string& dir() const { return dir_; }
    /// The source list file "<dir>.list".
    const std::string& list() const { return list_; }
    /// The source line, with its line feed.
    std::string source_line() const;
    /// Writes the source line to `path` (parent directories made).
    void write_source_list(const std::string& path) const;

  private:
    void write_indexes();

    std::string dir_;
    std::string list_;
    RepoOptions options_;
};

/// The apt options that point apt, apt-get, apt-cache and apt-file at the source list `list`
/// alone, with all index state under `state_dir`, so the host's apt state stays as it was:
///
///     -o Dir::Etc::sourceparts=                  no fragments from /etc/apt/sources.list.d
///     -o Dir::Etc::sourcelist=<list>             the only source list
///     -o Dir::Cache=<state_dir>/cache            pkgcache.bin, srcpkgcache.bin, archives/
///     -o Dir::State::Lists=<state_dir>/lists     the fetched indexes
///
/// Dir::State::Lists is indispensable: update deletes every index in the lists directory that
/// the current sources do not name, so with the host's lists directory it would wipe the host's
/// indexes; and apt-file search finds Contents only in the lists directory that update filled.
/// Dir::Cache alone moves pkgcache.bin/srcpkgcache.bin and archives/ (the Dir::Cache::pkgcache
/// and Dir::Cache::srcpkgcache entries are relative to it; this host's apt.conf.d sets them empty,
/// so no cache file is written at all). apt does not make the lists directory or its "partial"
/// subdirectory (update fails with "List directory .../partial is missing"), so this function
/// makes both, and the cache directory. Dir::State::status stays the host's dpkg status, which
/// apt only reads; that is why apt-cache search also lists packages installed on the host.
///
/// As root, apt downloads as the user _apt; where _apt cannot reach a file (a 0700 directory,
/// a root-owned download directory) it warns "Download is performed unsandboxed as root" on
/// standard error and goes on with exit status 0. -o APT::Sandbox::User=root silences that.
///
/// A repository of another architecture (source line option "arch=arm64" on an amd64 host) is
/// fetched without dpkg knowing that architecture; its packages are then known to apt-cache and
/// apt only as name:arm64 (madison, download), or under their plain names with
/// -o APT::Architecture=arm64; apt-file search finds nothing ("No Contents in the cache with the
/// given restrictions", exit status 4) unless given -a arm64 or -o APT::Architecture=arm64.
std::vector<std::string> apt_options(const std::string& list, const std::string& state_dir);

/// Runs `apt-get <options> update` and throws when it fails.
void apt_update(const std::vector<std::string>& options);

/// Writes "<state_dir>/apt.conf", a configuration file for the environment variable APT_CONFIG
/// that makes plain `apt-get download NAME` (no options) fetch from the source list `list`
/// alone, with the same settings as apt_options, and runs the update once. Returns its path.
std::string write_apt_config(const std::string& list, const std::string& state_dir);

}  // namespace kit
