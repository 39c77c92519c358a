#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ABICheck/Log.h"
#include "ABICheck/parse_debian_file.h"
#include "shared/Value.h"

namespace ABICheck {

using shared::Value;

/// The driver of one ABI upgrade check. The constructor does the whole analysis: it prepares
/// the two inputs (source trees with a `debian` directory, or directories of .deb files),
/// reads their packaging metadata, fetches development packages for source trees, writes the
/// checker's descriptors, runs abi-compliance-checker and reads its report. `get_report`
/// then writes the browsable report and, for pipelines, `result.json` in the tool root.
class Check {
  public:
    /// `level` "debug" selects the debug level of the run log. `report_path` is the report
    /// base directory; absent, results go under the tool root. Throws AppError when an input
    /// is not given or unusable, the metadata cannot be read, or the checker did not run.
    Check(std::string level, std::string old_version, std::string new_version,
          std::string ulmex_path, std::optional<std::string> report_path = std::nullopt);

    /// Writes the report directory of the run; with `auto_` set also `result.json`.
    void get_report(int auto_);

    void unzip_deb_in_dir_to_target(const std::string& source_dir, const std::string& target);
    void dpkg_r_deb_to_path(const std::string& deb, const std::string& target);
    void dpkg_x_deb_to_path(const std::string& deb, const std::string& target);
    std::pair<Value, std::vector<std::string>> get_debian_info(const std::string& old_control,
                                                               const std::string& old_changelog,
                                                               const std::string& new_control,
                                                               const std::string& new_changelog);
    void init_botcheck();
    void get_header_so(const std::vector<std::string>& names);
    Value get_file_index(const std::vector<std::string>& names);
    /// Records every non-directory entry below `root` named like one of `names` in `entries`
    /// and in `oldfilelist` (type 0) or `newfilelist` (type 1).
    void find_file(const std::vector<std::string>& names, const std::string& root, Value& entries,
                   int type);
    void generator_xml();
    void abicc_check();

    /// Header names that the descriptors of .deb directories skip, by source package name.
    static const std::map<std::string, std::vector<std::string>>& ignore_dict();

    /// Removes every "&" from the checker's report file, so that a reader that stumbles over
    /// stray entity references still reads it (escapes such as "&lt;" become "lt;").
    static void strip_ampersands(const std::string& report_file);

    /// The checker's program file under a tool root.
    static std::string checker_program(const std::string& tool_root);

    Value app_info = Value::object();
    Value overview = Value::object();
    Value check_result = Value::array();
    Value header_list = Value::array();
    Value so_list = Value::array();
    std::vector<std::string> deblist;
    std::vector<DepTriple> dependlist;
    std::vector<std::string> oldfilelist;
    std::vector<std::string> newfilelist;
    std::string ulmex_path;
    int deb_or_src_flag = 0;
    std::string path;
    std::unique_ptr<Log> log;
    std::string old_path;
    std::string new_path;
    std::string abicc_path;
};

}  // namespace ABICheck
