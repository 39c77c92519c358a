#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ComplianceCheck/Log.h"
#include "shared/Value.h"

namespace ComplianceCheck {

using shared::Value;

/// The driver of one compliance run. The front end calls, on one object and in this order:
/// construction, get_deb_info, file_check, depend_is_exist, then java_check (when deb_type
/// holds "java") or sym_check, and last get_report. Each stage copies its results into the
/// public fields below, which are the only channel between stages.
class Check {
public:
    /// Requires: `deb` names a readable package file and `targetos` a key of `os_list` (or
    /// `os_list_file` is given); otherwise the run ends with an AppError.
    Check(const std::string& level, const std::optional<std::string>& deb,
          const std::optional<std::string>& runos, const std::optional<std::string>& targetos,
          const std::string& targetarch, const std::string& sudo_password,
          const std::string& os_list_file = "");

    void get_deb_info();
    void file_check();
    void depend_is_exist();
    void sym_check();
    void java_check(int java_version);
    void get_report();

    /// Chooses and checks the target's source list; sets apt_list and apt_conf; in
    /// cross-architecture runs adds risks and recognises Java packages.
    void source_list_check(const std::optional<std::string>& targetos, const std::string& os_list_file);

    /// Adds a cross-architecture risk for every line of the maintainer scripts that names the
    /// target architecture's own words (amd64: "x86", "amd64"; arm64: "arm64", "aarch64").
    void scan_install_scripts(const std::vector<std::string>& scripts);

    std::string sudo_password;
    Value os;  // [source OS, target OS], either possibly null
    std::string targetarch;
    std::string deb;
    int java_jdk = 0;
    std::string path;  // result root, then the run directory
    Value overview;
    Value deb_info;
    std::unique_ptr<Log> log;
    Value deb_index;
    Value run_risk;
    Value depend_error;
    Value run_error;
    Value java_error;
    Value test_res;
    Value recommend;
    Value os_list;
    std::string deb_type;
    std::vector<std::string> apt_conf;
    std::string apt_list;
    /// The target's index kept between runs (its "lists" directory is apt's list directory).
    std::string target_index;
    std::string install_num;
    std::string C_cum;
    Value desktop_service;  // null until file_check
    std::string deb_unzip_path;
    std::vector<std::vector<std::string>> depend_list;
    Value depend_version = Value::object();
    Value so_info = Value::object();
    Value dep_info = Value::object();
    std::vector<std::string> err_dep;
    /// Versions that a program requires and the target copy of its library does not define
    /// (library -> version -> programs); reported as the record so_vers_missing.
    Value so_vers_missing = Value::object();
};

}  // namespace ComplianceCheck
