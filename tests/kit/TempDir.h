#pragma once

#include <filesystem>
#include <string>

namespace kit {

/// A private directory under $TMPDIR (or /tmp), made with mkdtemp and opened to mode 0755 so that
/// apt's unprivileged download user and dpkg can read fixtures in it. The destructor removes it
/// with everything inside, also files that root or other users made there; with the
/// environment variable APPCHECK_KEEP_TMP set it is kept and its path printed instead.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "appcheck-kit");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    /// path() / name, as a text.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

/// Removes a tree even where directories were left without write or search permission.
void remove_tree(const std::filesystem::path& path);

}  // namespace kit
