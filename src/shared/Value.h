#pragma once

#include <nlohmann/json.hpp>

namespace shared {

/// The dynamic value type of all run records: maps keep insertion order. Rendered either in
/// the record notation (Notation.h) or as a JSON file (JsonFile.h).
using Value = nlohmann::ordered_json;

}  // namespace shared
