#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/Value.h"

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

/// Appends the two-character escape of `byte` (\t, \n, \r, \b, \f, \", \\) when `byte` is
/// one of `escaped`; returns false, appending nothing, otherwise.
bool append_letter_escape(std::string& out, unsigned char byte, std::string_view escaped);

/// Appends a whole number in decimal.
template <typename Integer>
void append_integer(std::string& out, Integer value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

/// The words a writer uses for the scalars that have no digits.
struct ScalarWords {
    std::string_view none;
    std::string_view yes;
    std::string_view no;
    std::string_view infinity;
    std::string_view not_a_number;
};

/// Appends a float: the shortest digits that read back as the same double, in plain form when
/// the decimal exponent is from -4 to 15 (always a digit after the point), else in scientific
/// form with a signed exponent of at least two digits.
void append_float(std::string& out, double value, const ScalarWords& words);

/// Appends an absent value, truth value or number. Returns false, appending nothing, for a
/// text or container.
bool append_scalar(std::string& out, const Value& value, const ScalarWords& words);

}  // namespace shared
