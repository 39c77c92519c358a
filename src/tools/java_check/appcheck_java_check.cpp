// The Java migration checker: which parts of a Java package will not run on a given Java
// release. Usage: appcheck_java_check --java_version N --deb_path P --output_json F
// Exit status 0 when the check ran (findings or not), 1 when the package cannot be read,
// 2 for bad arguments.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "JavaScan.h"
#include "shared/AppError.h"
#include "shared/JsonFile.h"
#include "shared/ProcessRunner.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "用法: appcheck_java_check --java_version N --deb_path P --output_json F\n";

struct Arguments {
    int java_version = 0;
    std::string deb_path;
    std::string output_json;
};

bool parse_arguments(int argc, char** argv, Arguments& args) {
    std::map<std::string, std::string> values;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key != "--java_version" && key != "--deb_path" && key != "--output_json") return false;
        if (!values.emplace(key, argv[i + 1]).second) return false;
    }
    if (argc != 7 || values.size() != 3) return false;
    const auto& version = values["--java_version"];
    if (version.empty() || version.size() > 4 ||
        version.find_first_not_of("0123456789") != std::string::npos)
        return false;
    args.java_version = std::stoi(version);
    args.deb_path = values["--deb_path"];
    args.output_json = values["--output_json"];
    return args.java_version > 0 && !args.deb_path.empty() && !args.output_json.empty();
}

// The private scratch directory of one run, removed with everything in it on the way out,
// also when the package left directories without write permission.
class ScratchDir {
  public:
    ScratchDir() {
        auto pattern = (fs::temp_directory_path() / "appcheck_java_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw shared::AppError("无法创建临时目录 " + pattern);
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(path_, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

int run(const Arguments& args) {
    ScratchDir scratch;
    const auto root = scratch.path() + "/root";
    const auto work = scratch.path() + "/work";
    std::error_code ec;
    if (!fs::create_directories(work, ec))
        throw shared::AppError("无法创建目录 " + work + ": " + ec.message());
    const auto unpack = shared::run_process({"dpkg-deb", "-x", args.deb_path, root});
    if (!unpack.ok()) throw shared::AppError("无法解包 " + args.deb_path + ": " + unpack.err);
    shared::write_json_file(args.output_json,
                            java_check::scan_package(root, work, args.java_version));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!parse_arguments(argc, argv, args)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        return run(args);
    } catch (const shared::AppError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
