#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace shared {

// Building blocks of the two text writers, the record notation and JSON text.

/// One step of UTF-8 decoding.
struct Utf8Step {
    char32_t code;       ///< the character, or the lone byte's value when `valid` is false
    std::size_t length;  ///< bytes consumed: 1 to 4
    bool valid;
};

/// Decodes the character that starts at `pos`. A byte that does not begin a well-formed
/// sequence (stray continuation, overlong form, encoded surrogate, code above U+10FFFF,
/// truncated sequence) is consumed alone and reported invalid, so the caller can choose how
/// to show it and no input can make decoding fail.
/// Requires: pos < text.size().
Utf8Step decode_utf8(std::string_view text, std::size_t pos);

/// Appends `value` as `digits` lower-case hexadecimal digits, padded with zeros, as the
/// escapes of the record notation and of JSON texts need it.
void append_hex(std::string& out, std::uint32_t value, int digits);

/// Appends a whole number in decimal.
template <typename Integer>
void append_integer(std::string& out, Integer value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

}  // namespace shared
