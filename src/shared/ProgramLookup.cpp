/*
 * Resolves a program name: a name holding a slash is checked as given, otherwise each PATH entry
 * is tried in order and the first executable regular file wins.
 */
#include "shared/ProgramLookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace shared {

namespace {

bool is_executable_file(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to an executable counts; directories fail S_ISREG.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> find_program(const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (is_executable_file(name)) return name;
        return std::nullopt;
    }
    const char* env = std::getenv("PATH");
    const std::string_view search = env ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // Looping while start <= size gives a trailing colon a final empty entry: PATH "/bin:" tries
    // "/bin", then ".".
    while (start <= search.size()) {
        auto end = search.find(':', start);
        if (end == std::string_view::npos) end = search.size();
        // An empty entry stands for the working directory.
        const std::string dir =
            end == start ? std::string(".") : std::string(search.substr(start, end - start));
        const auto candidate = dir + "/" + name;
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace shared
