/*
 * Gives fuzz targets one private temporary directory per process, a log that writes into it, and
 * named scratch files that are rewritten for each input. The directory is made on the first call
 * to either function, and both share it.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace fuzz {

namespace {

std::string private_dir() {
    static const std::string dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "appcheck-fuzz-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so the pattern becomes the directory's path;
        // without the directory no target can run, so failure aborts.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    return dir;
}

}  // namespace

const shared::Log& quiet_log(shared::LogLevel level) {
    static std::FILE* sink = std::fopen("/dev/null", "w");
    // Only the first call's threshold counts: the log is made once per process.
    static const shared::Log log(private_dir() + "/log", level, sink);
    return log;
}

const std::string& scratch_file(const std::uint8_t* data, std::size_t size,
                                const std::string& name) {
    static std::map<std::string, std::string> paths;
    // try_emplace keeps the first path made for a name, so repeated calls rewrite one file, and
    // the returned reference stays valid because map nodes do not move.
    auto [it, added] = paths.try_emplace(name, private_dir() + "/" + name);
    std::ofstream out(it->second, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) std::abort();
    return it->second;
}

}  // namespace fuzz
