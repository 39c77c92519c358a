/*
 * Tests Log's file name, its two record layouts and its threshold, along with the signature and
 * module name helpers. Each test builds a LogDir, which makes a fresh temporary directory. Its
 * destructor resets the root logger before deleting the directory, so the next test starts with no
 * outputs attached.
 */
#include "shared/Log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace shared {
namespace {

namespace fs = std::filesystem;

struct LogDir {
    fs::path dir;
    LogDir() {
        char tmpl[] = "/tmp/logtest.XXXXXX";
        // mkdtemp rewrites the XXXXXX suffix in place, which is why the template is a writable
        // array rather than a literal pointer.
        dir = ::mkdtemp(tmpl);
    }
    ~LogDir() {
        // Resetting first closes the log file before its directory is removed.
        RootLogger::instance().reset_for_tests();
        fs::remove_all(dir);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST(Log, InfoLayoutFileNameAndThreshold) {
    LogDir tmp;
    // The nested path a/b/log does not exist yet, so this also checks that parent directories are
    // created.
    Log log((tmp.dir / "a/b/log").string(), LogLevel::info, stderr);
    EXPECT_TRUE(std::regex_match(fs::path(log.log_name()).filename().string(),
                                 std::regex(R"(vrm\.\d{4}_\d{2}_\d{2}_\d{2}:\d{2}:\d{2}\.log)")));
    EXPECT_TRUE(fs::exists(log.log_name()));
    // Debug is below the info threshold, so this record must be absent from the file, and the
    // regex requires exactly two lines.
    log.debug("hidden");
    log.info("[5%]获取应用包信息完成");
    // A non-text message is written in record notation, with its texts quoted.
    log.warning(Value::array({"libfoo.so.1", "libbar.so.2"}));
    const std::string text = tmp.read(log.log_name());
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}\]\[INFO\]\[Log_test\]:\[5%\]获取应用包信息完成\n)"
                         R"(\[[^\]]+\]\[WARNING\]\[Log_test\]:\['libfoo.so.1', 'libbar.so.2'\]\n)")))
        << text;
}

TEST(Log, DebugLayoutNamesFileLineModuleAndFunction) {
    LogDir tmp;
    Log log(tmp.dir.string(), LogLevel::debug, stderr);
    // The next line's number, which the default source_location argument of debug captures at that
    // call.
    const int line = __LINE__ + 1;
    log.debug("x");
    const std::string text = tmp.read(log.log_name());
    EXPECT_NE(text.find("][DEBUG][Log_test.cpp:" + std::to_string(line) + "][Log_test:TestBody]:x\n"),
              std::string::npos)
        << text;
}

TEST(Log, FunctionNamesFromSignatures) {
    EXPECT_EQ(short_function_name("void ComplianceCheck::Check::get_deb_info()"), "get_deb_info");
    EXPECT_EQ(short_function_name("ComplianceCheck::Check::Check(const std::string&)"), "Check");
    EXPECT_EQ(short_function_name("std::vector<std::basic_string<char> > ns::f(int)"), "f");
    EXPECT_EQ(short_function_name("int main()"), "main");
    EXPECT_EQ(module_name("/x/src/ComplianceCheck/DebInfo.cpp"), "DebInfo");
}

}  // namespace
}  // namespace shared
