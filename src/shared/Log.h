#pragma once

#include <cstdio>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "shared/Value.h"

namespace shared {

enum class LogLevel { debug = 10, info = 20, warning = 30, error = 40 };

/// The process-wide root log: every record at or above its threshold goes to each attached
/// output, the file outputs first, in attachment order.
class RootLogger {
public:
    static RootLogger& instance();

    void set_level(LogLevel level) { level_ = level; }
    LogLevel level() const { return level_; }
    bool enabled(LogLevel level) const { return level >= level_; }

    /// Attaches an output. `file` stays open for the life of the process.
    void attach(std::FILE* file, LogLevel threshold, bool debug_layout);

    /// Makes one record. A message that is a text is written as it stands; any other value
    /// in the record notation.
    void log(LogLevel level, const Value& message, const std::source_location& where);

    /// Detaches every output (tests only; a run attaches once and never detaches).
    void reset_for_tests();

private:
    struct Output {
        std::FILE* file;
        LogLevel threshold;
        bool debug_layout;
    };
    LogLevel level_ = LogLevel::warning;
    std::vector<Output> outputs_;
};

/// The run log of one check: a file "vrm.<local time>.log" in the log directory (created with
/// its parents), appended to, and the same lines on the console stream of the check.
class Log {
public:
    /// Requires: `console` is stdout (compliance check) or stderr (ABI check).
    Log(const std::string& path, LogLevel level, std::FILE* console);

    /// The full path of this run's log file.
    const std::string& log_name() const { return log_name_; }
    Log& getlog() { return *this; }

    void debug(const Value& message, std::source_location where = std::source_location::current()) const {
        write(LogLevel::debug, message, where);
    }
    void info(const Value& message, std::source_location where = std::source_location::current()) const {
        write(LogLevel::info, message, where);
    }
    void warning(const Value& message, std::source_location where = std::source_location::current()) const {
        write(LogLevel::warning, message, where);
    }
    void error(const Value& message, std::source_location where = std::source_location::current()) const {
        write(LogLevel::error, message, where);
    }
    void write(LogLevel level, const Value& message, const std::source_location& where) const;
    bool debug_enabled() const { return RootLogger::instance().enabled(LogLevel::debug); }

private:
    std::string log_name_;
};

/// The function name alone ("get_deb_info") from a compiler's full function signature.
std::string short_function_name(std::string_view signature);

/// The module name: a source file's base name without its extension.
std::string module_name(std::string_view file);

}  // namespace shared
