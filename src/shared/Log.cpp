/*
 * Formats log records and sends them to the outputs held by one process-wide RootLogger. The Log
 * constructor sets the root level and creates the log directory. It then opens a timestamped file
 * for appending and attaches the file first and the console stream second, both with the same
 * threshold and layout. Each record goes through RootLogger::log, which builds a brief line and a
 * full line once and writes whichever one each output asks for. A record is filtered twice: once
 * against the root level and once against each output's own threshold.
 */
#include "shared/Log.h"

#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "shared/AppError.h"
#include "shared/Notation.h"

namespace shared {

namespace {

// A value outside the four enumerators, such as an integer cast to LogLevel, falls out of the
// switch and is named "NOTSET".
const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "DEBUG";
        case LogLevel::info: return "INFO";
        case LogLevel::warning: return "WARNING";
        case LogLevel::error: return "ERROR";
    }
    return "NOTSET";
}

// Local wall time to the millisecond: strftime writes the seconds part, then ",%03d" appends
// tv_usec / 1000, so tv_usec 45678 gives ",045".
std::string record_time() {
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[64];
    // strftime returns the count of characters written without the terminator, so snprintf
    // continues exactly where the seconds end.
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ",%03d", static_cast<int>(now.tv_usec / 1000));
    return text;
}

// Returns the text after the last '/', or the whole input when there is no slash: "/x/a.cpp" gives
// "a.cpp".
std::string base_name(std::string_view file) {
    auto slash = file.find_last_of('/');
    return std::string(slash == std::string_view::npos ? file : file.substr(slash + 1));
}

}  // namespace

// Cuts at the first dot rather than the last, so "Log_test.cpp" gives "Log_test" and "a.b.cpp"
// gives "a".
std::string module_name(std::string_view file) {
    std::string base = base_name(file);
    auto dot = base.find('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

std::string short_function_name(std::string_view signature) {
    // "void ComplianceCheck::Check::get_deb_info()" -> "get_deb_info"; constructors and
    // operators keep the last scope component.
    auto paren = signature.find('(');
    std::string_view head = signature.substr(0, paren);
    // depth counts open angle brackets, so spaces and "::" inside template arguments never move
    // start. In "std::vector<std::basic_string<char> > ns::f(int)", the space in "> >" is at depth
    // 1 and is skipped, and the name starts after "ns::", giving "f".
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < head.size(); ++i) {
        char c = head[i];
        if (c == '<') ++depth;
        else if (c == '>' && depth > 0) --depth;
        else if (depth == 0 && c == ' ') start = i + 1;
        else if (depth == 0 && c == ':' && i + 1 < head.size() && head[i + 1] == ':') start = i + 2;
    }
    std::string_view name = head.substr(start);
    // Drops a trailing template argument list, so "f<int>" becomes "f"; a name that begins with
    // '<' is kept whole.
    auto angle = name.find('<');
    if (angle != std::string_view::npos && angle > 0) name = name.substr(0, angle);
    return std::string(name);
}

RootLogger& RootLogger::instance() {
    // A function-local static, built on first use and shared by every Log.
    static RootLogger root;
    return root;
}

void RootLogger::attach(std::FILE* file, LogLevel threshold, bool debug_layout) {
    outputs_.push_back({file, threshold, debug_layout});
}

void RootLogger::reset_for_tests() {
    for (auto& output : outputs_) {
        // stdout and stderr are left open because the process does not own them; every other
        // attached file is closed.
        if (output.file != stdout && output.file != stderr) std::fclose(output.file);
    }
    outputs_.clear();
    // Returns to the level the member initializer gives, so a later test starts from the same
    // state.
    level_ = LogLevel::warning;
}

void RootLogger::log(LogLevel level, const Value& message, const std::source_location& where) {
    // Returns before any formatting when the level is off or nothing is attached, so a suppressed
    // record costs only this check.
    if (!enabled(level) || outputs_.empty()) return;
    const std::string text = message.is_string() ? message.get<std::string>() : to_notation(message);
    const std::string time = record_time();
    const std::string module = module_name(where.file_name());
    std::string brief = "[" + time + "][" + level_name(level) + "][" + module + "]:" + text + "\n";
    // The full layout adds file:line and module:function; for example
    // "[...][DEBUG][Log_test.cpp:272][Log_test:TestBody]:x".
    std::string full = "[" + time + "][" + level_name(level) + "][" + base_name(where.file_name()) + ":" +
                       std::to_string(where.line()) + "][" + module + ":" +
                       short_function_name(where.function_name()) + "]:" + text + "\n";
    for (auto& output : outputs_) {
        // A per-output threshold on top of the root level.
        if (level < output.threshold) continue;
        const std::string& line = output.debug_layout ? full : brief;
        std::fwrite(line.data(), 1, line.size(), output.file);
        // Flushing after every record keeps the file complete up to the last line written, even if
        // the process ends abruptly.
        std::fflush(output.file);
    }
}

Log::Log(const std::string& path, LogLevel level, std::FILE* console) {
    auto& root = RootLogger::instance();
    root.set_level(level);

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    // "%T" puts colons into the file name, giving vrm.YYYY_MM_DD_HH:MM:SS.log.
    std::strftime(stamp, sizeof stamp, "%Y_%m_%d_%T", &local);

    std::error_code ec;
    // With an error_code, an existing directory is not an error and a failure is reported through
    // ec instead of an exception.
    std::filesystem::create_directories(path, ec);
    if (ec) throw AppError("无法创建日志目录 " + path + ": " + ec.message());
    std::string dir = path;
    // A trailing '/' is added only when it is missing, so "logs" and "logs/" give the same file
    // path.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    log_name_ = dir + "vrm." + stamp + ".log";

    // In glibc, "a" appends and "e" opens with close-on-exec, so spawned children do not inherit
    // the log file.
    std::FILE* file = std::fopen(log_name_.c_str(), "ae");
    if (file == nullptr) throw AppError("无法打开日志文件 " + log_name_ + ": " + std::strerror(errno));

    // The detailed layout is chosen only when the level is debug, and then for both outputs.
    const bool debug_layout = level == LogLevel::debug;
    root.attach(file, level, debug_layout);
    root.attach(console, level, debug_layout);
}

void Log::write(LogLevel level, const Value& message, const std::source_location& where) const {
    // Log owns no outputs; every instance writes through the same root logger.
    RootLogger::instance().log(level, message, where);
}

}  // namespace shared
