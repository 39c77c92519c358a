/*
 * Judges each or-group of the package's Depends field against the target apt repository. check
 * tries the group's alternatives in order through apt-cache, first by bare name and then with
 * targetarch appended. The first alternative that has a version meeting one of its rules makes the
 * group pass. Otherwise the alternatives' names and their reasons are joined into one unmet entry.
 * rules_of reads the version rules from depend_version. Missing names get a suggestion from
 * get_simliar_package, which ranks apt-cache search hits by edit distance and skips names found in
 * the host's dpkg listing, fetched once.
 */
#include "ComplianceCheck/DebDependCheck.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>
#include <sstream>

#include "ComplianceCheck/DependText.h"
#include "ComplianceCheck/common.h"
#include "shared/Tools.h"

namespace ComplianceCheck {

namespace {

constexpr const char* kNoSimilar = "在目标系统源内缺失(未在目标源中查到类似包)";

std::string to_lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

DebDependCheck::DebDependCheck(const shared::Log& log, std::string targetarch,
                               std::vector<std::vector<std::string>> depend_list,
                               shared::Value depend_version)
    : log(log),
      targetarch(std::move(targetarch)),
      depend_list(std::move(depend_list)),
      depend_version(std::move(depend_version)) {}

// Example: group {"a", "b"} with both names missing gives key "a | b" and reason ": <suggestion a>
// | <suggestion b>". The version failure text starts with a space, so such reasons read ":  在...".
shared::Value DebDependCheck::check(const std::vector<std::string>& apt_conf, const std::string&) {
    shared::Value unmet = shared::Value::object();
    for (const auto& group : depend_list) {
        ++ddc_num;
        std::string key;
        std::string reason = ": ";
        for (const auto& name : group) {
            auto versions = apt_cache(log, name, apt_conf);
            // Only when the bare name offers nothing is the name with the target architecture
            // tried.
            if (versions.empty()) versions = apt_cache(log, name + ":" + targetarch, apt_conf);
            if (versions.empty()) {
                key += name + " | ";
                reason += get_simliar_package(name, apt_conf, log, host_listing()) + " | ";
                continue;
            }
            if (!check_depend_version(name, versions)) {
                key += name + " | ";
                reason += " 在目标系统没有合适版本" + rule_list(name) + " | ";
                continue;
            }
            // One alternative that works clears the text gathered from earlier failed
            // alternatives, so the group records nothing.
            key.clear();
            reason.clear();
            break;
        }
        if (!key.empty()) {
            // Drops the trailing " | " (three characters) from both texts.
            key.resize(key.size() - 3);
            reason.resize(reason.size() - 3);
            // Groups with the same key share one entry, the last one written, while ddc_num still
            // counts each group.
            unmet[key] = reason;
        }
    }
    return unmet;
}

std::vector<DebDependCheck::Rule> DebDependCheck::rules_of(const std::string& name) const {
    std::vector<Rule> rules;
    auto it = depend_version.find(name);
    // A name without rules gets a single "any" rule, so any offered version meets it.
    if (it == depend_version.end()) return {Rule{true, "", ""}};
    for (const auto& words : *it) {
        if (words.empty()) {
            rules.push_back(Rule{true, "", ""});
        } else if (words.size() >= 2) {
            rules.push_back(Rule{false, words[0].get<std::string>(), words[1].get<std::string>()});
        } else {
            // A relation still glued to its version (">>1.0" is not split when the field is
            // read) is split here; anything else has no version to compare and is never met.
            const std::string word = words[0].get<std::string>();
            // By default the whole word is kept as the relation with no version, and
            // check_depend_version skips such a rule. Example: ">>1.0" becomes (">>", "1.0"),
            // whereas ">=rc1" has no digit after the relation and stays unsplit.
            Rule rule{false, word, ""};
            for (const char* relation : {">>", "<<", ">=", "<=", "=", ">", "<"}) {
                const std::string rel = relation;
                if (word.size() > rel.size() && word.starts_with(rel) &&
                    std::isdigit(static_cast<unsigned char>(word[rel.size()]))) {
                    rule = Rule{false, rel, word.substr(rel.size())};
                    break;
                }
            }
            rules.push_back(rule);
        }
    }
    return rules;
}

// "any" rules are left out, and versionless rules show their raw word. Example: "(>= 2.0) (<<
// 0.5)" or "(>=rc1)".
std::string DebDependCheck::rule_list(const std::string& name) const {
    std::vector<std::string> items;
    for (const auto& rule : rules_of(name)) {
        if (rule.any) continue;
        items.push_back("(" + rule.relation + (rule.version.empty() ? "" : " " + rule.version) +
                        ")");
    }
    return text::join(items, " ");
}

// The name is met when any offered version satisfies any one rule, so the rules act as
// alternatives. A relation such as "~" makes the call throw AppError, as the tests expect.
bool DebDependCheck::check_depend_version(const std::string& name,
                                          const std::vector<std::string>& versions) const {
    const auto rules = rules_of(name);
    bool met = false;
    for (const auto& offered : versions) {
        for (const auto& rule : rules) {
            if (rule.any) {
                met = true;
                break;
            }
            // A rule that kept its words without a version can never be met, so it is skipped.
            if (rule.version.empty()) continue;
            if (compare_version(offered, rule.version, rule.relation)) {
                met = true;
                break;
            }
        }
    }
    return met;
}

const std::string& DebDependCheck::host_listing() {
    // The listing is fetched on the first call only, and later calls reuse the stored text.
    if (!host_listing_) host_listing_ = shared::tools::dpkg_list_installed().out;
    return *host_listing_;
}

std::string similar_search_term(const std::string& name) {
    // Matches an optional '-', then digits, optionally '.' and more digits, where the match must
    // end a word. Example: "libfoo1.2.3" matches "2.3" and leaves "libfoo1.", whereas
    // "libqt5core5a" has no number at a word end and stays unchanged.
    static const std::regex trailing_number(R"(-?\d+(\.\d+)?(?!\S))");
    return std::regex_replace(name, trailing_number, "");
}

// Keeps a single row. diagonal holds the previous row's value at j-1 before it is overwritten.
// Example: "libssl1.1" and "libssl3" give 3.
std::size_t levenshtein(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string get_simliar_package(const std::string& name, const std::vector<std::string>& apt_conf,
                                const shared::Log& log, const std::string& host_listing) {
    const std::string term = similar_search_term(name);
    // The logged command stops at "search " and does not include the term.
    log.debug("Run: apt-cache " + text::join(apt_conf, " ") + " search ");
    // A name made only of a number, such as "12345", leaves an empty term and skips the search.
    if (term.empty()) return kNoSimilar;
    const auto search = shared::tools::apt_cache_search(apt_conf, term);

    std::vector<std::string> matches;
    const std::string lower_term = to_lower(term);
    std::istringstream lines(search.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        // A search line reads "name - summary", so the candidate is the text before " - ", or the
        // whole line when there is none.
        const std::string candidate = line.substr(0, line.find(" - "));
        log.debug(candidate);
        // Anything the host's package manager already mentions is not a new suggestion.
        if (host_listing.find(candidate) != std::string::npos) continue;
        // Candidates are kept only if they contain the term, compared case-insensitively.
        if (to_lower(candidate).find(lower_term) != std::string::npos) matches.push_back(candidate);
    }
    if (matches.empty()) return kNoSimilar;

    // The smallest distance from the full name wins, and ties keep the candidate that came first
    // in the search output.
    const std::string* best = &matches.front();
    std::size_t best_distance = levenshtein(name, *best);
    for (const auto& match : matches) {
        const std::size_t distance = levenshtein(name, match);
        if (distance < best_distance) {
            best = &match;
            best_distance = distance;
        }
    }
    return "在目标系统源内缺失(查询到类似包" + *best + "可以尝试适配使用)";
}

}  // namespace ComplianceCheck
