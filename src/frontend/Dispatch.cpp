#include "frontend/Dispatch.h"

#include <cstdio>

#include "OsCheck/OsCheck.h"
#include "shared/AppError.h"

namespace frontend {

int run(Options o) {
    if (o.abi_check) {
        std::printf("norvix-src abi check v1.0\n");
        std::fflush(stdout);
    } else if (!o.arch_to_check) {
        o.arch_to_check = "any";
    }
    if (!o.level) o.level = "info";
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
