/*
 * Checks the kit's report and configuration helpers on files made in a temporary directory: record
 * parsing after the installed template part, with a multi-line and an empty value, rejection of
 * text before the first record, and the conf list path with and without an architecture.
 */
#include "kit/Appcheck.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "kit/Deb.h"
#include "kit/TempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(KitAppcheck, ReadsRecordsAfterTheTemplatePart) {
    kit::TempDir tmp;
    fs::path installed =
        fs::path(APPCHECK_MAIN).parent_path() / "ComplianceCheck/report/layui/diff_res.js";
    std::string prefix = fs::exists(installed) ? kit::read_file(installed.string()) : "";
    std::string data = tmp / "diff_res.js";
    // The line feed right after the prefix matters: any text before it is rejected.
    kit::write_file(data, prefix + "\napp_info = {'a': [], 'b': None}\nmsg = two\nlines\nempty = ");
    using Records = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(
        kit::read_report_records(data, "ComplianceCheck"),
        (Records{{"app_info", "{'a': [], 'b': None}"}, {"msg", "two\nlines"}, {"empty", ""}}));

    // "stray" sits between the template and the first line feed, so parsing must throw.
    kit::write_file(data, prefix + "stray\nx = 1");
    EXPECT_THROW(kit::read_report_records(data, "ComplianceCheck"), std::runtime_error);
}

TEST(KitAppcheck, ConfListPerArchitecture) {
    kit::TempDir tmp;
    std::string base = tmp / "symdiff";
    EXPECT_EQ(kit::write_conf_list(base, "norvix-b.list", "deb x\n"),
              base + "/apt_config/norvix-b.list");
    EXPECT_EQ(kit::write_conf_list(base, "norvix-b.list", "deb y\n", "arm64"),
              base + "arm64/apt_config/norvix-b.list");
    EXPECT_EQ(kit::read_file(base + "arm64/apt_config/norvix-b.list"), "deb y\n");
}

}  // namespace
