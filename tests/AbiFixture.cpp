/*
 * Helpers shared by the ABI end-to-end tests. They build the runtime and dev packages of library
 * foo and lay out a tool root in which the checker script is a symlink. They also run the front
 * end with -abi-check and read back its output: named records from the report data and
 * per-severity counts from the XML compatibility report.
 */
#include "AbiFixture.h"

#include <sys/utsname.h>

#include <filesystem>
#include <pugixml.hpp>

#include "kit/Deb.h"
#include "shared/AppError.h"

namespace fs = std::filesystem;

namespace abi_fixture {

// Both packages carry Source `source`, which names the run directory (UpgradeCheckResult/foo or
// gcc-9). The dev package pins libfoo1 to the same version.
void library_debs(const std::string& dir, const std::string& build, const std::string& source,
                  const std::string& version, const std::string& header, const std::string& code) {
    kit::DebSpec runtime;
    runtime.package = "libfoo1";
    runtime.version = version;
    runtime.fields = {{"Source", source}};
    kit::Elf library;
    library.path = "/usr/lib/libfoo.so.1";
    library.source = code;
    library.shared = true;
    library.soname = "libfoo.so.1";
    runtime.elves.push_back(library);

    kit::DebSpec dev;
    dev.package = "libfoo-dev";
    dev.version = version;
    dev.fields = {{"Source", source}, {"Depends", "libfoo1 (= " + version + ")"}};
    dev.files.push_back({"/usr/include/foo.h", header});
    dev.symlinks = {{"/usr/lib/libfoo.so", "libfoo.so.1"}};

    fs::create_directories(dir);
    // Each package is built under `build` and copied into `dir` by its file name.
    for (const kit::DebSpec& spec : {runtime, dev}) {
        const fs::path deb = kit::build_deb(spec, build);
        fs::copy_file(deb, fs::path(dir) / deb.filename());
    }
}

// With an empty `checker` only the directories are made, so the script path is missing. Otherwise
// the script and the installed modules directory are linked side by side.
std::string make_tool_root(const std::string& dir, const std::string& checker) {
    const fs::path place = fs::path(dir) / "norvix-compliance-checker/extra/abi-compliance-checker";
    fs::create_directories(place);
    if (!checker.empty()) {
        fs::create_symlink(checker, place / "abi-compliance-checker.pl");
        fs::create_symlink("/usr/share/abi-compliance-checker/modules", place / "modules");
    }
    return dir;
}

// Returns the first record with that key, and throws if none exists, so a missing record fails the
// calling test.
std::string record(const std::vector<std::pair<std::string, std::string>>& records,
                   const std::string& name) {
    for (const auto& [key, value] : records) {
        if (key == name) return value;
    }
    throw shared::AppError("no record " + name);
}

Counts count_report(const std::string& report_file) {
    pugi::xml_document document;
    if (!document.load_file(report_file.c_str()))
        throw shared::AppError("unreadable " + report_file);
    const pugi::xml_node report = document.select_node("/reports/report[1]").node();
    const auto count = [&](const std::string& severity) {
        long n = 0;
        for (const char* path :
             {"problems_with_types[@severity='%s']/header/type[problem]",
              "problems_with_symbols[@severity='%s']/header/library/symbol[problem]",
              "problems_with_constants[@severity='%s']/header/constant[problem]"}) {
            std::string query = path;
            // Fills in the one "%s", e.g.
            // "problems_with_constants[@severity='Low']/header/constant[problem]".
            query.replace(query.find("%s"), 2, severity);
            n += static_cast<long>(report.select_nodes(query.c_str()).size());
        }
        return n;
    };
    Counts counts{count("High"), count("Medium"), count("Low"), 0};
    // Counts each element under the first added_symbols and removed_symbols whose name contains
    // "header" or "name". The child itself counts too.
    counts.other = static_cast<long>(
        report
            .select_nodes("added_symbols[1]/*/descendant-or-self::*[contains(name(), 'header') or "
                          "contains(name(), 'name')] | removed_symbols[1]/*/descendant-or-self::*["
                          "contains(name(), 'header') or contains(name(), 'name')]")
            .size());
    return counts;
}

std::string machine() {
    struct utsname names {};
    ::uname(&names);
    return names.machine;
}

// Prepends -abi-check and passes an empty string as run_appcheck's second argument.
kit::RunResult run_abi(std::vector<std::string> args, const std::string& cwd,
                       const std::map<std::string, std::string>& env) {
    args.insert(args.begin(), "-abi-check");
    return kit::run_appcheck(args, "", cwd, env);
}

}  // namespace abi_fixture
