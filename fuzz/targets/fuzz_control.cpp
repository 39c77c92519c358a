// Control-file readers: the compliance check's line reader and dependency text parser, and
// the ABI check's tag-file reader with apt's source-dependency parser.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "ABICheck/parse_debian_file.h"
#include "ComplianceCheck/DebInfo.h"
#include "FuzzSupport.h"
#include "shared/AppError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const shared::Log& log = fuzz::quiet_log();

    std::istringstream control(text);
    const ComplianceCheck::ControlFields fields = ComplianceCheck::read_control_fields(control);
    std::vector<std::vector<std::string>> depend_list;
    shared::Value depend_version = shared::Value::object();
    ComplianceCheck::parse_depends(log, fields.depends, depend_list, depend_version);
    ComplianceCheck::parse_depends(log, text, depend_list, depend_version);
    // Every group names at least one package, and every name has its version rules.
    for (const auto& group : depend_list) {
        if (group.empty()) __builtin_trap();
        for (const auto& name : group) {
            if (name.empty() || !depend_version.contains(name)) __builtin_trap();
        }
    }

    // apt's reader refuses what is not a control file with its own message; that is an
    // ordinary outcome here, only a crash or a sanitizer report is a finding.
    const std::string& path = fuzz::scratch_file(data, size, "control");
    try {
        (void)ABICheck::get_control_file_info(path, "Build-Depends");
        (void)ABICheck::control_names(path, "Source");
    } catch (const shared::AppError&) {
    }
    return 0;
}
