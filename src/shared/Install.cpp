/*
 * Resolves installation and cache paths from the running executable's real location, environment
 * variables and fixed defaults. It also reads the Java checker command from a setting file beside
 * the executable. Every function computes its result afresh on each call.
 */
#include "shared/Install.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <apt-pkg/hashes.h>
#include <pwd.h>
#include <unistd.h>

#include "shared/AppError.h"

namespace fs = std::filesystem;

namespace shared::install {

namespace {

// A variable set to the empty string counts as unset.
std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

std::string program_dir() {
    std::error_code ec;
    // Resolving /proc/self/exe follows symlinks, so a program started through a link still finds
    // its own directory.
    fs::path exe = fs::canonical("/proc/self/exe", ec);
    if (ec) throw AppError("无法确定程序所在目录: " + ec.message());
    return exe.parent_path().string();
}

std::string derived_tool_root() {
    return fs::path(program_dir()).parent_path().parent_path().string();
}

std::string template_dir(const std::string& check) { return program_dir() + "/" + check + "/report"; }

std::string symdiff_base() {
    return env_or("APPCHECK_CONF_ROOT", "/opt/ulmex/norvix-compliance-checker/conf/symdiff");
}

std::string dev_cache_dir() { return env_or("APPCHECK_DEV_CACHE", "/var/lib/ulmex-dev"); }

std::string target_cache_base() {
    if (const char* own = std::getenv("APPCHECK_TARGET_CACHE"); own != nullptr && *own != '\0') return own;
    // A relative XDG_CACHE_HOME is ignored.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
        return std::string(xdg) + "/appcheck/targets";
    }
    std::string home = env_or("HOME", "");
    if (home.empty()) {
        const passwd* account = ::getpwuid(::getuid());
        if (account == nullptr || account->pw_dir == nullptr) throw AppError("无法确定用户主目录，请设置 HOME");
        home = account->pw_dir;
    }
    return home + "/.cache/appcheck/targets";
}

std::string target_index_dir(const std::string& apt_list) {
    // The path is made absolute and normalised without following symlinks, so conf/./x.list and
    // conf/x.list hash alike; the index lands in <base>/x.list-<16 hex digits>.
    const std::string full = fs::absolute(apt_list).lexically_normal().string();
    Hashes digest(Hashes::SHA256SUM);
    digest.Add(full.c_str());
    const std::string hex = digest.GetHashString(Hashes::SHA256SUM).HashValue();
    return target_cache_base() + "/" + fs::path(full).filename().string() + "-" + hex.substr(0, 16);
}

std::vector<std::string> java_check_script() {
    const std::string setting = program_dir() + "/java_check.conf";
    std::ifstream in(setting);
    if (!in) throw AppError("缺少Java迁移检查工具设置文件: " + setting);
    std::vector<std::string> command;
    for (std::string line; std::getline(in, line);) {
        // Surrounding blanks and carriage returns are trimmed, so a file with CRLF line ends
        // yields the same arguments.
        auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        auto last = line.find_last_not_of(" \t\r");
        command.push_back(line.substr(first, last - first + 1));
    }
    if (command.empty()) throw AppError("Java迁移检查工具设置为空: " + setting);
    return command;
}

}  // namespace shared::install
