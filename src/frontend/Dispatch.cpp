/*
 * Turns parsed Options into one mode run. run fills in the defaults: level "info", and arch "any"
 * outside ABI mode. It then picks the first mode that is set, in the order ABI check, OS listing,
 * OS comparison, falling back to the compliance check. Each mode helper builds its check object
 * and calls its steps in a fixed order. A failure leaves as an exception for main to report.
 */
#include "frontend/Dispatch.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>

#include "ABICheck/Check.h"
#include "ComplianceCheck/Check.h"
#include "OsCheck/OsCheck.h"
#include "shared/Install.h"
#include "shared/Prompt.h"

namespace frontend {

namespace {

int run_abi(const Options& o) {
    const std::string level = *o.level;
    const std::string old_version = o.old_version.value_or("");
    const std::string new_version = o.new_version.value_or("");
    // An absent or empty ulmex path selects the local run: the derived tool root is printed and
    // flushed first, then the report runs with mode 0 and the current directory.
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

int run_compliance(const Options& o) {
    std::string password;
    if (o.S) {
        // With -S the password is everything on standard input up to end of file, with no
        // trimming.
        password.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        password = shared::read_password("Enter your password: ");
    }
    ComplianceCheck::Check check(*o.level, o.package, o.os_runable, o.os_to_check, *o.arch_to_check, password);
    check.get_deb_info();
    check.file_check();
    check.depend_is_exist();
    if (check.deb_type.find("java") != std::string::npos) {
        // A --java-jdk of 0 counts as not given and leads to the prompt.
        long long java = o.java_jdk.value_or(0);
        if (java == 0) {
            std::printf("输入目标jdk版本：(直接输入9-17数字)\n");
            std::fflush(stdout);
            std::string line;
            std::getline(std::cin, line);
            auto answer = parse_whole_number(line);
            if (!answer) {
                std::printf("输入错误\n");
                // An answer that is not a whole number prints an error, skips the report and still
                // exits with status 0.
                return 0;
            }
            java = *answer;
        }
        check.java_check(static_cast<int>(java));
    } else {
        check.sym_check();
    }
    check.get_report();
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
    if (o.os_check) {
        OsCheck::Check(*o.level, o.old_os_version, o.new_os_version, o.ulmex_path);
        return 0;
    }
    return run_compliance(o);
}

}  // namespace frontend
