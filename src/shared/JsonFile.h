#pragma once

#include <string>

#include "shared/Value.h"

namespace shared {

/// JSON text in the conventions of the check's result files: 4-blank indentation, one member
/// per line, "," at line end, ": " between key and value, empty containers as {} and [],
/// keys in insertion order, no final line feed. With `ascii_only` every character outside
/// the printable ASCII range is written as a lower-case \u escape (surrogate pairs above
/// U+FFFF); without it, characters from 0x7F up are written unchanged.
std::string to_json_text(const Value& value, bool ascii_only = true);

/// Writes `to_json_text` to `path`, replacing the file. Throws AppError when it cannot.
void write_json_file(const std::string& path, const Value& value, bool ascii_only = true);

/// Reads a JSON file. Throws AppError with the reader's message on a parse error.
Value read_json_file(const std::string& path);

}  // namespace shared
