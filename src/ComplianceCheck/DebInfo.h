#pragma once

#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "shared/Log.h"
#include "shared/Value.h"

namespace ComplianceCheck {

using shared::Value;

/// The archived paths of a package's members, directories left out, each with its leading
/// dot ("./usr/bin/foo"), in listing order. Ends the run with
/// "获取deb文件列表失败，请确定deb文件正常" when dpkg cannot list the package or lists nothing.
std::vector<std::string> list_deb_files(const shared::Log& log, const std::string& deb);

/// What `file --print0` printed, as (name, rest of its line: ": description") pairs in order.
std::vector<std::pair<std::string, std::string>> split_file_output(const std::string& out);

/// The archived paths in the output of a package contents listing (dpkg -c): the sixth column
/// of every line that does not end in "/".
std::vector<std::string> deb_member_paths(const std::string& listing);

/// The fields of a control file that the check reads. Lines are read as bytes, so a value that
/// is not valid UTF-8 is kept as it stands.
struct ControlFields {
    std::string pkg_name;
    std::string pkg_version;
    std::string pkg_arch;
    std::string depends;  // the Depends value with its continuation lines joined
};
ControlFields read_control_fields(std::istream& control);

/// Parses a Depends value into or-groups of package names (appended to `depend_list`) and the
/// version rules of each name (appended to `depend_version`). Alternatives that name no package
/// (",," or a trailing ",") are skipped.
void parse_depends(const shared::Log& log, const std::string& text, std::vector<std::vector<std::string>>& depend_list,
                   Value& depend_version);

/// Unpacks one package into a private directory under /tmp, reads its control information and
/// sorts its files into the package file index.
class DebInfo {
public:
    /// Creates the unpack directory and unpacks `deb` into its "deb" subdirectory. Ends the run
    /// with "解压deb文件列表失败，请确定deb文件正常" when dpkg-deb cannot unpack it (the unpack
    /// directory is then removed again).
    DebInfo(std::string deb, const shared::Log& log);

    /// pkg_name, pkg-version, inst_exec, uninst_exec, depend_num, pkg_arch; fills
    /// depend_list, depend_version and shell_list. Call once.
    Value get_control_info();

    /// The package file index: conf, script, exec, desktop, so, service, multi, icon, link.
    /// Call once.
    Value file_type();

    std::string deb;
    const shared::Log& log;
    std::string path;  // the unpack directory
    std::vector<std::vector<std::string>> depend_list;
    Value depend_version = Value::object();
    std::vector<std::string> shell_list;

    /// Parses a Depends value into depend_list and depend_version.
    void get_depend_deb(const std::string& text);

private:
    void unzip_deb();
    /// (package path, file description) for every file the `file` tool describes.
    std::vector<std::pair<std::string, std::string>> file_index();
};

/// Draws "/tmp/DEBINFO_" and eight distinct random lower-case letters and creates that
/// directory exclusively, mode 0700, drawing again while the name is taken.
std::string make_unpack_dir();

}  // namespace ComplianceCheck
