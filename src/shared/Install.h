#pragma once

#include <string>
#include <vector>

namespace shared {

/// Places of the installation. The front end's directory holds the report templates of both
/// checks (ComplianceCheck/report, ABICheck/report) and the Java checker setting; the tool
/// root is the directory two levels above it.
namespace install {

/// Real path of the running program's directory.
std::string program_dir();

/// The tool root derived from the front end's real location.
std::string derived_tool_root();

/// The template directory of a check: program_dir() + "/" + check + "/report".
std::string template_dir(const std::string& check);

/// Base of the configuration roots of the source lists:
/// "/opt/ulmex/norvix-compliance-checker/conf/symdiff", or $APPCHECK_CONF_ROOT when set.
std::string symdiff_base();

/// The development package cache: "/var/lib/ulmex-dev", or $APPCHECK_DEV_CACHE when set.
std::string dev_cache_dir();

/// Base of the target indexes kept between runs: $APPCHECK_TARGET_CACHE, else
/// $XDG_CACHE_HOME/appcheck/targets, else $HOME/.cache/appcheck/targets (the account's home
/// directory when HOME is unset). Each user keeps their own, apart from the host's apt state.
std::string target_cache_base();

/// The place of one target's index: target_cache_base() + "/" + the source list's file name +
/// "-" + the first 16 hex digits of the SHA-256 of its absolute path, so that two lists of the
/// same name in different configuration roots never share an index.
std::string target_index_dir(const std::string& apt_list);

/// The command that starts the Java migration checker, read from "java_check.conf" in
/// program_dir() (one argument per line; blank lines and lines starting with "#" ignored).
/// Throws AppError when the setting is missing or empty.
std::vector<std::string> java_check_script();

}  // namespace install
}  // namespace shared
