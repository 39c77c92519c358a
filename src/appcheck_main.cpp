// The front end: parses the command line and runs one mode.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "frontend/Dispatch.h"
#include "frontend/Options.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    frontend::ParseOutcome parsed = frontend::parse_args(args);
    if (parsed.show_help) {
        std::fputs(frontend::help_text().c_str(), stdout);
        return 0;
    }
    if (!parsed.error.empty()) {
        std::fputs(frontend::usage_text().c_str(), stderr);
        std::fprintf(stderr, "appcheck_main: error: %s\n", parsed.error.c_str());
        return 2;
    }
    try {
        return frontend::run(parsed.options);
    } catch (const std::exception& failure) {
        // The one place where a run that cannot go on ends: its message, then status 1.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
