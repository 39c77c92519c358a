#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "shared/Log.h"
#include "shared/Value.h"

namespace ComplianceCheck {

using shared::Value;

/// The three parts of a demangled function signature: name, parameter list (from the
/// leftmost "(" that closes the last ")" through that ")"), and the trimmed tail after it.
/// Empty when the text holds no "(" or no ")".
std::vector<std::string> split_cxx_fun(const std::string& s);

/// A symbol text as nm prints it, without the symbol version that newer binutils append
/// ("name@@VER" for a default definition, "name@VER" otherwise and for imports). Texts
/// without a version suffix come back unchanged, so both kinds of nm give the same names.
std::string strip_symbol_version(const std::string& text);

/// The symbols in nm -C -D output: `defined` ones (lines that start with a value) or the
/// imported ones (lines that start with blanks), version suffixes off, each name once, in
/// nm's order.
std::vector<std::string> parse_nm_symbols(std::string_view nm_out, bool defined);

/// Whether `candidate` holds, anywhere, `name` "(" any text ")" `tail` reaching its end.
bool matches_similar(const std::string& candidate, const std::string& name,
                     const std::string& tail);

/// Compares the dynamic symbols that the package's programs import with those that the
/// host and target copies of their libraries define.
class SymCheck {
  public:
    /// Runs no tool. `so_info` is the library table the dependency stage left.
    SymCheck(std::vector<std::string> elfs, Value so_info, std::string path,
             const shared::Log& log);

    /// Runs the whole check: the pair (counters {api, abi}, findings provider -> library ->
    /// symbol -> {type, elf[, sym]}).
    std::pair<Value, Value> get_sym_diff();

    /// Writes the defined dynamic symbols of `so` to `sym_file` (a JSON list in nm's order,
    /// version suffixes taken off) and returns them.
    std::vector<std::string> get_so_sym(const std::string& so, const std::string& sym_file);

    /// The symbols that `elf` imports, in nm's order, version suffixes taken off.
    std::vector<std::string> get_elf_sym(const std::string& elf);

    using DepPair = std::pair<std::string, std::string>;  // (provider, library)

    /// The last pair whose host copy defines `sym` while its target copy does not; empty
    /// when some target copy defines it or no host copy does. Requires: get_sym_diff has
    /// read the libraries' symbols (a library never read defines nothing).
    std::optional<DepPair> search_sym(const std::string& sym,
                                      const std::vector<DepPair>& deps) const;

    /// Takes the symbols that library `lib`'s host copy (`runso`) and target copy (`checkso`,
    /// in nm's order) define; search_sym and similar_cxx_abi answer from them.
    void add_library_symbols(const std::string& lib, std::vector<std::string> runso,
                             std::vector<std::string> checkso);

    /// Symbols of the target copy with the same name and tail as `sym` but another
    /// parameter list, which the host copy does not define.
    std::vector<std::string> similar_cxx_abi(const std::string& sym, const DepPair& dep) const;

    const shared::Log& log;
    std::string path;
    Value so_info;
    std::vector<std::string> un_check_so;
    std::vector<std::string> un_check_deb;
    std::vector<std::string> elfs;

  private:
    /// Both copies of one library, read once: the target list keeps nm's order for the
    /// similar-symbol search, the two sets (views into the lists) answer each lookup at once.
    struct LibSymbols {
        LibSymbols() = default;
        LibSymbols(const LibSymbols&) = delete;  // the sets point into this object's lists
        LibSymbols& operator=(const LibSymbols&) = delete;
        std::vector<std::string> checkso_list;
        std::vector<std::string> runso_list;
        std::unordered_set<std::string_view> checkso;
        std::unordered_set<std::string_view> runso;
    };

    void get_deps_sym();

    std::string dep_sym_path;
    std::unordered_map<std::string, std::vector<DepPair>> elf_deps;
    std::vector<std::string> cxx_file;
    std::unordered_map<std::string, LibSymbols> symbols;  // by library key
};

}  // namespace ComplianceCheck
