#include "ComplianceCheck/JavaCheck.h"

#include <filesystem>
#include <system_error>

#include "shared/AppError.h"
#include "shared/Install.h"
#include "shared/JsonFile.h"
#include "shared/ProcessRunner.h"
#include "shared/ProgramLookup.h"

namespace ComplianceCheck {

namespace {

Value single_node(const char* title) { return Value::array({Value{{"title", title}}}); }

// Empty in the sense of a JSON value that says nothing: [], {}, "", 0, false, null.
bool is_empty_value(const Value& value) {
    if (value.is_null()) return true;
    if (value.is_array() || value.is_object()) return value.empty();
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    if (value.is_boolean()) return !value.get<bool>();
    if (value.is_number()) return value.get<double>() == 0.0;
    return false;
}

}  // namespace

JavaCheck::JavaCheck(std::string deb_, int java_jdk_, std::string path_, const shared::Log& log_)
    : log(log_),
      path(std::move(path_)),
      deb(std::move(deb_)),
      java_jdk(java_jdk_),
      java_check_script(shared::install::java_check_script()) {}

std::pair<bool, Value> JavaCheck::get_diff() {
    const auto dir = path + "/depend_java";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw shared::AppError("无法创建目录 " + dir + ": " + ec.message());
    log.warning(std::to_string(java_jdk));

    const auto output = dir + "/output.json";
    auto argv = java_check_script;
    argv.insert(argv.end(), {"--java_version", std::to_string(java_jdk), "--deb_path", deb,
                             "--output_json", output});
    // A checker that is not there failed like one that ran and failed: the report says so
    // instead of the run ending without one.
    if (!shared::find_program(argv.front())) {
        log.warning("java 兼容性检查工具运行失败: 找不到程序 " + argv.front());
        return {false, single_node("工具运行失败，请检查失败原因重试")};
    }
    log.debug("Run " + shared::command_line(argv));
    const auto result = shared::run_process(argv);
    if (!result.ok()) {
        log.warning("java 兼容性检查工具运行失败: " + result.out);
        return {false, single_node("工具运行失败，请检查失败原因重试")};
    }
    // Anything but a missing or empty regular file goes to the JSON reader, which ends the
    // run when it cannot read it.
    const auto status = std::filesystem::status(output, ec);
    if (!std::filesystem::exists(status) || (std::filesystem::is_regular_file(status) &&
                                             std::filesystem::file_size(output, ec) == 0 && !ec)) {
        log.info("命令成功执行，没有文件");
        return {true, single_node("检查通过")};
    }
    auto findings = shared::read_json_file(output);
    if (is_empty_value(findings)) {
        log.info("命令成功执行，没有文件");
        return {true, single_node("检查通过")};
    }
    log.info("命令成功执行，有文件");
    return {false, findings};
}

}  // namespace ComplianceCheck
