#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shared/Log.h"
#include "shared/Value.h"

namespace ComplianceCheck {

/// Judges each or-group of the package's Depends field against the target repository.
class DebDependCheck {
  public:
    /// `depend_version` maps a package name to its list of version rules, each a list of words
    /// (empty for a bare name).
    DebDependCheck(const shared::Log& log, std::string targetarch,
                   std::vector<std::vector<std::string>> depend_list, shared::Value depend_version);

    /// The unmet dependency map: group key -> reason text, one entry per or-group of which every
    /// alternative failed, in the order the entries were first made. Adds 1 to `ddc_num` per
    /// group. Requires: the target repository's index was refreshed with `apt_conf`.
    shared::Value check(const std::vector<std::string>& apt_conf, const std::string& path);

    /// Whether any offered version meets any version rule of `name`.
    bool check_depend_version(const std::string& name,
                              const std::vector<std::string>& versions) const;

    const shared::Log& log;
    std::string targetarch;
    std::vector<std::vector<std::string>> depend_list;
    shared::Value depend_version;
    int ddc_num = 0;

  private:
    /// The rules of `name` as (relation, version) pairs; a rule that names no comparable version
    /// keeps its words in `relation` and an empty `version`.
    struct Rule {
        bool any = false;
        std::string relation;
        std::string version;
    };
    std::vector<Rule> rules_of(const std::string& name) const;
    std::string rule_list(const std::string& name) const;

    /// The host's package listing (dpkg -l), taken at the first suggestion and kept for the run:
    /// the installed set does not change while the check runs.
    const std::string& host_listing();
    std::optional<std::string> host_listing_;
};

/// The search term of a package name: every number that ends a word taken off
/// (libssl1.1 -> libssl, libgtk-3-0 -> libgtk-3).
std::string similar_search_term(const std::string& name);

/// Edit distance between two texts, counted in bytes.
std::size_t levenshtein(const std::string& a, const std::string& b);

/// The suggestion for a name that the target repository lacks: the target package closest in
/// name among those that contain the search term and that `host_listing` (dpkg -l output)
/// does not mention.
std::string get_simliar_package(const std::string& name, const std::vector<std::string>& apt_conf,
                                const shared::Log& log, const std::string& host_listing);

}  // namespace ComplianceCheck
