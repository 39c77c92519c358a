#include "frontend/Dispatch.h"

#include <cstdio>
#include <filesystem>

#include "ABICheck/Check.h"
#include "OsCheck/OsCheck.h"
#include "shared/AppError.h"
#include "shared/Install.h"

namespace frontend {

namespace {

int run_abi(const Options& o) {
    const std::string level = *o.level;
    const std::string old_version = o.old_version.value_or("");
    const std::string new_version = o.new_version.value_or("");
    if (!o.ulmex_path || o.ulmex_path->empty()) {
        const std::string root = shared::install::derived_tool_root();
        std::printf("%s\n", root.c_str());
        std::fflush(stdout);
        ABICheck::Check check(level, old_version, new_version, root, std::filesystem::current_path().string());
        check.get_report(0);
    } else {
        ABICheck::Check check(level, old_version, new_version, *o.ulmex_path);
        check.get_report(1);
    }
    return 0;
}

}  // namespace

int run(Options o) {
    if (o.abi_check) {
        std::printf("norvix-src abi check v1.0\n");
        std::fflush(stdout);
    } else if (!o.arch_to_check) {
        o.arch_to_check = "any";
    }
    if (!o.level) o.level = "info";
    if (o.abi_check) return run_abi(o);
    if (o.os_list) {
        OsCheck::Oslist(*o.level, o.ulmex_path);
        return 0;
    }
    if (o.os_check && !o.abi_check) {
        OsCheck::Check(*o.level, o.old_os_version, o.new_os_version, o.ulmex_path);
        return 0;
    }
    throw shared::AppError("this build does not include the checks yet");
}

}  // namespace frontend
