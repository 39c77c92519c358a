#pragma once

#include <cstdio>
#include <string>

#include "kit/Appcheck.h"
#include "kit/TempDir.h"
#include "shared/Log.h"

namespace depend_test {

/// A debug-level run log in a private directory, console output discarded, whose file the
/// test reads back to check the lines a stage wrote.
class TestLog {
  public:
    TestLog()
        : console_(std::fopen("/dev/null", "w")),
          log(dir / "log", shared::LogLevel::debug, console_) {}
    // The root logger closes the file outputs it holds, the discarded console among them.
    ~TestLog() { shared::RootLogger::instance().reset_for_tests(); }
    TestLog(const TestLog&) = delete;
    TestLog& operator=(const TestLog&) = delete;

    std::string text() const {
        std::fflush(nullptr);
        return kit::read_file(log.log_name());
    }

    kit::TempDir dir{"appcheck-depend"};

  private:
    std::FILE* console_;

  public:
    shared::Log log;
};

}  // namespace depend_test
