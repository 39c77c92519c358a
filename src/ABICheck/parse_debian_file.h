#pragma once

#include <string>
#include <vector>

#include "shared/AptPkg.h"

namespace ABICheck {

/// A dependency entry (name, version, relation); version and relation are empty when the
/// entry carries no version restriction.
using DepTriple = shared::aptpkg::DepEntry;

/// Reads `field` from every paragraph of a control file (preferring `control`-in, then
/// `control`.in when they are files) through apt's source-dependency parser, keeping the first
/// alternative of every or-group, in file order. A field whose name holds "Depends" is meant
/// to be read as triples; for any other field the callers use only the names (see
/// `control_names`). A field that no paragraph has yields an empty list. Throws AppError with
/// apt's text when the file cannot be read or the value cannot be parsed.
std::vector<DepTriple> get_control_file_info(const std::string& control, const std::string& field);

/// The reduced form of a field that is not a dependency field: the name of each group's first
/// entry ("Source: foo (1.0)" gives "foo").
std::vector<std::string> control_names(const std::string& control, const std::string& field);

/// What this system reads from a changelog: the full version of its newest entry.
struct Changelog {
    std::string version;
};

/// Reads the newest entry of a Debian changelog. Throws AppError "缺少debian/changelog文件"
/// when nothing exists at the path, and the reader's message when it cannot be parsed.
Changelog parse_changelog(const std::string& changelog);

/// A triple as the run log shows it: ('name', 'version', 'relation').
std::string triple_notation(const DepTriple& triple);

/// A list of triples as the run log shows it: [('a', '', ''), ('b', '1.0', '>=')].
std::string triples_notation(const std::vector<DepTriple>& triples);

}  // namespace ABICheck
