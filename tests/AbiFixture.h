#pragma once

#include <string>
#include <vector>

#include "kit/Appcheck.h"

namespace abi_fixture {

/// Makes a tool root under `dir` whose checker program path starts `checker` (nothing there
/// when `checker` is empty) and returns it.
std::string make_tool_root(const std::string& dir,
                           const std::string& checker = "/usr/bin/abi-compliance-checker");

/// The records of an ABI report data file, by name.
std::string record(const std::vector<std::pair<std::string, std::string>>& records,
                   const std::string& name);

/// Counts of the checker's own XML report, read independently of the tool's reader:
/// problems (first per item) of the first report by severity, and header and name elements of
/// its added and removed symbol lists.
struct Counts {
    long high = 0, medium = 0, low = 0, other = 0;
};
Counts count_report(const std::string& report_file);

/// A runtime package "libfoo1" (libfoo.so.1 built from `code`) and a development package
/// "libfoo-dev" (foo.h holding `header`) of one library version, both naming `source` as
/// their source, built in `build` and copied alone into `dir`.
void library_debs(const std::string& dir, const std::string& build, const std::string& source,
                  const std::string& version, const std::string& header, const std::string& code);

/// The host's machine hardware name.
std::string machine();

/// Runs the ABI mode of the built front end.
kit::RunResult run_abi(std::vector<std::string> args, const std::string& cwd,
                       const std::map<std::string, std::string>& env = {});

}  // namespace abi_fixture
