/*
 * Small string helpers that the dependency check uses on tool output: trimming, splitting on white
 * space or on a separator, joining, membership and the last path component.
 */
#include "ComplianceCheck/DependText.h"

#include <algorithm>
#include <cctype>

namespace ComplianceCheck::text {

namespace {
// The cast keeps bytes above 0x7F from reaching std::isspace as negative values, which it does not
// accept.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
}  // namespace

std::string trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> split_ws(std::string_view text) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        if (i > start) fields.emplace_back(text.substr(start, i - start));
    }
    return fields;
}

// Empty pieces are kept and at least one piece is returned: "a::b" at ":" gives "a", "", "b".
std::vector<std::string> split(std::string_view text, std::string_view sep) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(sep, start)) != std::string_view::npos;
         start = at + sep.size()) {
        pieces.emplace_back(text.substr(start, at - start));
    }
    pieces.emplace_back(text.substr(start));
    return pieces;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += sep;
        out += items[i];
    }
    return out;
}

bool contains(const std::vector<std::string>& items, std::string_view item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Returns the text after the last "/", so "/usr/lib/libz.so.1" gives "libz.so.1" and a trailing
// "/" gives "".
std::string base_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace ComplianceCheck::text
