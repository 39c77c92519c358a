#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ABICheck/parse_debian_file.h"
#include "shared/Log.h"

namespace ABICheck {

/// Fetches, through the host's configured repositories and a cache shared by all runs, the
/// development packages of a source (to learn its public headers) and its build dependencies
/// with their development dependencies (to provide the headers they include). The constructor
/// does all the work; `headerlist` holds the result.
class BotCheck {
  public:
    /// Requires: `path` is the absolute run directory, whose parent exists.
    BotCheck(std::vector<std::string> deblist, std::vector<DepTriple> depend_list, std::string path,
             const shared::Log& log, std::string src_name);

    void deb_depends();

    /// Header base names of the source's development packages, fetched into `target`; repeats
    /// kept.
    std::vector<std::string> get_src_dev_package_head_file(const std::string& target);

    /// Header base names that a package installs, from its listing.
    std::vector<std::string> dpkg_c_header_list(const std::string& deb);

    /// Places the requested package in `target` (from the cache when a cached file fits, else
    /// downloaded) and returns the placed file's path; nothing when it could not be fetched.
    /// A request with an empty relation is a plain name. Throws AppError "请用绝对路径" when
    /// `target` is relative.
    std::optional<std::string> download_package_to_path(const DepTriple& request,
                                                        const std::string& target);

    /// True when `v1` is greater than or equal to `v2` in Debian's ordering.
    static bool compare_v1_gt_v2(const std::string& v1, const std::string& v2);

    void recursive_pull_deb_dependence(const DepTriple& triple, const std::string& deb_dir,
                                       const std::string& depend_dir,
                                       const std::string& control_dir);

    void dpkg_x_deb_to_path(const std::string& deb, const std::string& target);

    /// Extracts the control area into `control_dir` and renames its control file to
    /// "control_" + the package file name up to its first "."; returns the new path.
    std::string dpkg_control_to_path_and_rename(const std::string& deb,
                                                const std::string& control_dir);

    /// Header names dropped from the result, by source package name.
    static const std::map<std::string, std::vector<std::string>>& ignore_dict();

    std::vector<std::string> deblist;
    std::vector<DepTriple> depend_list;
    std::string path;
    const shared::Log& log;
    std::string src_name;
    std::vector<std::string> headerlist;
    std::vector<std::string> download_deb_list;

  private:
    std::optional<std::string> download(const std::string& name, const std::string& target);
};

}  // namespace ABICheck
