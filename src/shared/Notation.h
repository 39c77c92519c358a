#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shared/Value.h"

namespace shared {

/// The record notation of the report data file and of the run log.
///
/// A text standing alone (the whole value) is written unchanged; texts inside lists and maps
/// are quoted and escaped. Absent is None, truth values True/False, floats in their shortest
/// round-trip form (1.0, 1e-05, 1e+16, inf, nan, -0.0). Lists and maps are written so that
/// the report page can read them as script expressions (given None, True, False, inf, nan).
std::string to_notation(const Value& value);

/// A text as it stands inside a list or map: quoted (apostrophe unless the text holds an
/// apostrophe and no double quote) and escaped.
std::string quote_text(std::string_view text);

/// A fixed group (pair, triple): "(a, b)"; a group of one element is "(a,)". Groups and sets
/// reach only the run log, never the report page.
std::string group_notation(const std::vector<Value>& elements);

/// An unordered set, written "{a, b}" (only ever written when not empty).
std::string set_notation(const std::vector<Value>& elements);

/// A float in the notation's shortest round-trip form.
std::string float_notation(double value);

}  // namespace shared
