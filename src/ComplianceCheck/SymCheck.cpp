/*
 * Finds symbols that a package's ELF files import but that a dependency's checkso library lacks.
 * For each library in so_info, nm's defined symbols of its checkso and runso files are collected
 * and cached as JSON, and each ELF is tied to the (package, library) pairs that list it.
 * get_sym_diff, which runs get_deps_sym itself, then reads each ELF's undefined symbols and
 * reports those in a runso set but not in the checkso set, as an ABI change when a libstdc++ user
 * has a similar signature in checkso, else as a missing API.
 */
#include "ComplianceCheck/SymCheck.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "shared/AppError.h"
#include "shared/JsonFile.h"
#include "shared/Notation.h"
#include "shared/Tools.h"

namespace ComplianceCheck {

namespace {

bool is_word_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\n\r\f\v");
    return std::string(s.substr(first, last - first + 1));
}

// Splits on '\n' only; a trailing newline yields a final empty line and empty text yields one
// empty line, both dropped later by the non-empty tests.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A version node name as version scripts and the toolchain write them (GLIBC_2.2.5,
// GLIBCXX_3.4.29, LIBFOO_1.0, Base).
bool looks_like_version(std::string_view v) {
    if (v.empty()) return false;
    for (char c : v) {
        if (!is_word_char(c) && c != '.' && c != '-') return false;
    }
    return true;
}

// Keeps the first occurrence of each text: once the versions are off, a library that defines
// one name in several versions would otherwise list it several times.
void drop_repeats(std::vector<std::string>& texts) {
    // std::erase_if keeps the survivors in order, so each first occurrence stays where it was.
    std::unordered_set<std::string> seen;
    std::erase_if(texts, [&seen](const std::string& t) { return !seen.insert(t).second; });
}

// nm's lines of one kind, version suffixes off, each name once. A failing nm is logged and
// what it printed still counts.
std::vector<std::string> nm_symbols(const shared::Log& log, const std::string& file, bool defined) {
    const auto result = shared::tools::nm_dynamic(file, shared::Trace{&log, "Run "});
    if (!result.ok()) log.error(result.err);
    return parse_nm_symbols(result.out, defined);
}

bool in_list(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// The key names the C++ standard library: "libstdc++", any one character, then "so".
bool names_libstdcxx(const std::string& key) {
    constexpr std::string_view stem = "libstdc++";
    // Each occurrence of the stem is tried: in "libstdc++.so.6" the character after the stem is
    // '.', and "so" follows at index 10.
    for (auto pos = key.find(stem); pos != std::string::npos; pos = key.find(stem, pos + 1)) {
        const auto tail = pos + stem.size() + 1;
        if (key.size() >= tail + 2 && key.compare(tail, 2, "so") == 0) return true;
    }
    return false;
}

// Empty when the record is not an object or the key is missing or not a string, which get_deps_sym
// treats as absent.
std::string text_field(const Value& record, const char* key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::vector<std::string> parse_nm_symbols(std::string_view nm_out, bool defined) {
    std::vector<std::string_view> kept;
    for (auto line : split_lines(nm_out)) {
        // Lines beginning with a word character are taken as defined, all other non-empty lines as
        // undefined.
        if (defined ? (!line.empty() && is_word_char(line[0]))
                    : (!line.empty() && !is_word_char(line[0])))
            kept.push_back(line);
    }
    std::vector<std::string> symbols;
    if (defined) {
        // The value column is 8 digits wide for 32-bit files and 16 for 64-bit ones.
        const std::size_t width = kept.empty() || kept[0].size() <= 8 || kept[0][8] != ' ' ? 16 : 8;
        for (auto line : kept) {
            if (line.size() > width + 3)
                symbols.push_back(strip_symbol_version(std::string(line.substr(width + 3))));
        }
    } else {
        for (auto line : kept) {
            // Undefined lines read "U name" once trimmed, so the name starts two characters in.
            const auto text = trim(line);
            if (text.size() > 2) symbols.push_back(strip_symbol_version(text.substr(2)));
        }
    }
    drop_repeats(symbols);
    return symbols;
}

// Splits a signature into name, parameter list and trailing qualifiers by matching parentheses
// from the end: "foo(int) const" gives "foo", "(int)" and "const". Text lacking either parenthesis
// gives an empty list.
std::vector<std::string> split_cxx_fun(const std::string& s) {
    if (s.find(')') == std::string::npos || s.find('(') == std::string::npos) return {};
    std::size_t open = 0;
    std::optional<std::size_t> split;
    // The leftmost '(' that closes a pending ')' wins, so nested lists such as "f(int (*)(int))"
    // stay inside the parameter part.
    for (std::size_t i = s.size(); i-- > 0;) {
        if (s[i] == ')') {
            ++open;
        } else if (s[i] == '(' && open > 0) {
            --open;
            split = i;
        }
    }
    const auto last_close = s.rfind(')');
    auto tail = trim(std::string_view(s).substr(last_close + 1));
    if (!split) return {s.substr(0, s.size() - 1), "", tail};
    return {s.substr(0, *split), s.substr(*split, last_close - *split + 1), tail};
}

std::string strip_symbol_version(const std::string& text) {
    const auto at = text.rfind('@');
    if (at == std::string::npos || !looks_like_version(std::string_view(text).substr(at + 1)))
        return text;
    const auto name_end = at > 0 && text[at - 1] == '@' ? at - 1 : at;
    if (name_end == 0) return text;
    return text.substr(0, name_end);
}

bool matches_similar(const std::string& candidate, const std::string& name,
                     const std::string& tail) {
    // candidate ~ name "(" .* ")" tail, ending the candidate and starting anywhere in it;
    // the earliest start leaves the most room for the parameter list.
    if (candidate.size() < name.size() + tail.size() + 2) return false;
    // With sym "foo(int)" the tail is empty, and "ns::foo(long)" matches: its last character is
    // ')' and "foo(" starts at 4, before that ')'.
    const auto close = candidate.size() - tail.size() - 1;
    if (candidate[close] != ')' || candidate.compare(close + 1, std::string::npos, tail) != 0)
        return false;
    const auto start = candidate.find(name + "(");
    return start != std::string::npos && start + name.size() < close;
}

SymCheck::SymCheck(std::vector<std::string> elfs_, Value so_info_, std::string path_,
                   const shared::Log& log_)
    : log(log_),
      path(std::move(path_)),
      so_info(std::move(so_info_)),
      elfs(std::move(elfs_)),
      dep_sym_path(path + "/depend_sym") {}

// The symbols are cached as JSON under sym_file before being returned; a directory that cannot be
// created ends the run with an AppError.
std::vector<std::string> SymCheck::get_so_sym(const std::string& so, const std::string& sym_file) {
    auto symbols = nm_symbols(log, so, true);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(sym_file).parent_path(), ec);
    if (ec) throw shared::AppError("无法创建目录 " + sym_file + ": " + ec.message());
    shared::write_json_file(sym_file, Value(symbols));
    return symbols;
}

std::vector<std::string> SymCheck::get_elf_sym(const std::string& elf) {
    return nm_symbols(log, elf, false);
}

// Only libstdc++ entries reset cxx_file, each to its own elf list, so the last such entry in
// iteration order decides; this happens before the skip tests.
void SymCheck::get_deps_sym() {
    for (const auto& [lib, info] : so_info.items()) {
        if (names_libstdcxx(lib)) {
            cxx_file.clear();
            if (info.contains("elf")) {
                for (const auto& elf : info["elf"]) cxx_file.push_back(elf.get<std::string>());
            }
        }
        const auto deb = text_field(info, "deb");
        const auto checkso = text_field(info, "checkso");
        // Entries without both deb and checkso text are skipped, as are excluded packages, matched
        // with or without the part from ':' on ("libfoo:amd64" also checks "libfoo"), and excluded
        // libraries.
        if (deb.empty() || checkso.empty()) continue;
        if (in_list(un_check_deb, deb) || in_list(un_check_deb, deb.substr(0, deb.find(':'))) ||
            in_list(un_check_so, lib))
            continue;
        auto checkso_list = get_so_sym(checkso, dep_sym_path + "/checkso_symbol/" + deb + "/" + lib + ".json");
        auto runso = get_so_sym(text_field(info, "runso"), dep_sym_path + "/runso_symbol/" + deb + "/" + lib + ".json");
        add_library_symbols(lib, std::move(runso), std::move(checkso_list));
        if (info.contains("elf")) {
            // Each ELF gains one (package, library) pair per library that lists it, in so_info
            // order; search_sym scans them in that order.
            for (const auto& elf : info["elf"])
                elf_deps[elf.get<std::string>()].emplace_back(deb, lib);
        }
    }
}

// Keeps each list in nm order for reporting and a hash set of it for lookups; a second call for
// the same library replaces both.
void SymCheck::add_library_symbols(const std::string& lib, std::vector<std::string> runso,
                                   std::vector<std::string> checkso) {
    auto& lib_symbols = symbols[lib];
    lib_symbols.checkso_list = std::move(checkso);
    lib_symbols.runso_list = std::move(runso);
    lib_symbols.checkso.clear();
    lib_symbols.checkso.reserve(lib_symbols.checkso_list.size());
    lib_symbols.checkso.insert(lib_symbols.checkso_list.begin(), lib_symbols.checkso_list.end());
    lib_symbols.runso.clear();
    lib_symbols.runso.reserve(lib_symbols.runso_list.size());
    lib_symbols.runso.insert(lib_symbols.runso_list.begin(), lib_symbols.runso_list.end());
}

std::optional<SymCheck::DepPair> SymCheck::search_sym(const std::string& sym,
                                                      const std::vector<DepPair>& deps) const {
    std::optional<DepPair> result;
    // Gives no pair as soon as a library whose runso set has the symbol also has it in checkso, or
    // when no runso set has it; otherwise gives the last library whose runso has it and checkso
    // lacks it.
    for (const auto& dep : deps) {
        const auto it = symbols.find(dep.second);
        if (it == symbols.end() || !it->second.runso.contains(sym)) continue;
        if (it->second.checkso.contains(sym)) {
            log.debug("Find sym \"" + sym + "\" in " + dep.second);
            return std::nullopt;
        }
        result = dep;
        log.warning("No find sym \"" + sym + "\" in " + dep.second);
    }
    return result;
}

std::vector<std::string> SymCheck::similar_cxx_abi(const std::string& sym,
                                                   const DepPair& dep) const {
    const auto parts = split_cxx_fun(sym);
    const auto it = symbols.find(dep.second);
    if (parts.empty() || it == symbols.end()) return {};
    std::vector<std::string> similar;
    // Candidates come from checkso_list in nm order and must be missing from the runso set, so
    // only signatures absent from runso are offered.
    for (const auto& candidate : it->second.checkso_list) {
        if (matches_similar(candidate, parts[0], parts[2]) && !it->second.runso.contains(candidate))
            similar.push_back(candidate);
    }
    return similar;
}

std::pair<Value, Value> SymCheck::get_sym_diff() {
    get_deps_sym();
    Value counters = {{"api", 0}, {"abi", 0}};
    Value findings = Value::object();
    const std::unordered_set<std::string> cxx(cxx_file.begin(), cxx_file.end());
    for (const auto& elf : elfs) {
        const auto deps = elf_deps.find(elf);
        if (deps == elf_deps.end()) {
            log.debug("未查到 " + elf +
                      " 依赖库，可能依赖库全在：检测应用包 + libc6 + "
                      "目标源不存在/不符合版本要求的依赖包内:" +
                      shared::to_notation(Value(un_check_deb)));
            continue;
        }
        for (const auto& sym : get_elf_sym(elf)) {
            const auto found = search_sym(sym, deps->second);
            if (!found) continue;
            Value record;
            std::vector<std::string> similar;
            if (cxx.contains(elf)) similar = similar_cxx_abi(sym, *found);
            if (!similar.empty()) {
                counters["abi"] = counters["abi"].get<int>() + 1;
                record = {{"type", "abi 变化"}, {"elf", Value::array({elf})}, {"sym", similar}};
            } else {
                counters["api"] = counters["api"].get<int>() + 1;
                record = {{"type", "api 缺失"}, {"elf", Value::array({elf})}};
            }
            // Findings nest as package, library, symbol; a symbol seen again adds its ELF to the
            // existing record and keeps that record's type, though a counter still rises.
            auto& library = findings[found->first][found->second];
            if (library.contains(sym))
                library[sym]["elf"].push_back(elf);
            else
                library[sym] = std::move(record);
        }
    }
    return {counters, findings};
}

}  // namespace ComplianceCheck
