#pragma once

#include <string>
#include <string_view>
#include <vector>

/// Small text helpers of the dependency stage, which reads much line-oriented tool output.
namespace ComplianceCheck::text {

/// `text` without white space at either end.
std::string trim(std::string_view text);
/// Fields separated by runs of white space (no empty fields).
std::vector<std::string> split_ws(std::string_view text);
/// Pieces between every occurrence of `sep` (empty pieces kept).
std::vector<std::string> split(std::string_view text, std::string_view sep);
/// Items joined with `sep`.
std::string join(const std::vector<std::string>& items, std::string_view sep);
/// Whether `items` holds `item`.
bool contains(const std::vector<std::string>& items, std::string_view item);
/// The last path component.
std::string base_name(std::string_view path);

}  // namespace ComplianceCheck::text
