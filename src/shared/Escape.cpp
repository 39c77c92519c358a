/*
 * Turns values into text for the writers. decode_utf8 walks a byte string one character at a time
 * and flags each byte that is not well-formed UTF-8. append_hex and append_letter_escape build
 * escapes. append_scalar sends null, truth values and numbers to append_integer or append_float,
 * and takes every word without digits from a ScalarWords table. Each function only appends to the
 * caller's string and keeps no state between calls.
 */
#include "shared/Escape.h"

#include <cmath>

namespace shared {

Utf8Step decode_utf8(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    // An invalid step consumes only the lead byte and carries its value, so the caller resumes at
    // the next byte; a stray continuation byte such as 0xB8 falls to the final else below.
    const Utf8Step lone{lead, 1, false};
    if (lead < 0x80) return {lead, 1, true};

    std::size_t length = 0;
    char32_t code = 0;
    // The allowed range of the second byte rules out overlong forms, surrogates and codes
    // above U+10FFFF in one test.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        // For example, 0xE0 followed by 0x80 to 0x9F would spell a character below U+0800 in three
        // bytes, and 0xED followed by 0xA0 or more would spell a surrogate; both are refused at
        // the second byte.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return lone;
    }
    // pos < text.size() is required, so this subtraction cannot wrap; a sequence cut off by the
    // end of the text, such as E4 B8, is refused here.
    if (text.size() - pos < length) return lone;
    if (byte(1) < low || byte(1) > high) return lone;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return lone;
        // Each continuation byte adds six bits: E4 B8 AD gives 0x4, then 0x138, then 0x4E2D.
        code = (code << 6) | (byte(i) & 0x3F);
    }
    return {code, length, true};
}

void append_hex(std::string& out, std::uint32_t value, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    // Only the low digits*4 bits are written, highest digit first: 0xFFFD with 4 digits gives
    // fffd, and 0x12345 with 4 gives 2345.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(hex[(value >> shift) & 0xF]);
}

void append_float(std::string& out, double value, const ScalarWords& words) {
    if (std::isnan(value)) {
        out += words.not_a_number;
        return;
    }
    if (std::isinf(value)) {
        if (value < 0) out.push_back('-');
        out += words.infinity;
        return;
    }
    // The scientific form of to_chars gives the shortest round-trip digits and the decimal
    // exponent; the layout is then chosen from the exponent alone.
    char buffer[40];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    // The sign is written at once and stripped, so the digits and exponent are read from the
    // unsigned form; -0.0 comes back as "-0e+00" and ends as -0.0.
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    std::string_view exponent_text = text.substr(e + 1);
    const bool negative_exponent = exponent_text.front() == '-';
    exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    if (negative_exponent) exponent = -exponent;

    const auto count = static_cast<int>(digits.size());
    // Plain layouts: 0.00123 ("1.23e-03") gives "0." plus two zeros plus 123; 1200 ("1.2e+03",
    // digits 12) gives 12, two padding zeros and ".0"; 1.5 (digits 15, exponent 0) splits after
    // one digit.
    if (exponent >= -4 && exponent <= 15) {
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else if (count <= exponent + 1) {
            out += digits;
            out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
            out.push_back('.');
            out.append(digits, static_cast<std::size_t>(exponent + 1));
        }
        return;
    }
    // Scientific layout: 1e16 gives digits "1" and exponent text "16", written as 1e+16, with no
    // point because there is only one digit.
    out.push_back(digits.front());
    if (count > 1) {
        out.push_back('.');
        out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(negative_exponent ? '-' : '+');
    if (exponent_text.size() < 2) out.push_back('0');
    out.append(exponent_text);
}

bool append_letter_escape(std::string& out, unsigned char byte, std::string_view escaped) {
    // The switch maps the five control characters to letters; any other listed byte, such as a
    // quote or a backslash, is repeated after the backslash.
    if (escaped.find(static_cast<char>(byte)) == std::string_view::npos) return false;
    out.push_back('\\');
    switch (byte) {
        case '\t':
            out.push_back('t');
            break;
        case '\n':
            out.push_back('n');
            break;
        case '\r':
            out.push_back('r');
            break;
        case '\b':
            out.push_back('b');
            break;
        case '\f':
            out.push_back('f');
            break;
        default:
            out.push_back(static_cast<char>(byte));
    }
    return true;
}

bool append_scalar(std::string& out, const Value& value, const ScalarWords& words) {
    switch (value.type()) {
        case Value::value_t::null:
        case Value::value_t::discarded:
            out += words.none;
            return true;
        case Value::value_t::boolean:
            out += value.get<bool>() ? words.yes : words.no;
            return true;
        case Value::value_t::number_integer:
            append_integer(out, value.get<std::int64_t>());
            return true;
        case Value::value_t::number_unsigned:
            append_integer(out, value.get<std::uint64_t>());
            return true;
        case Value::value_t::number_float:
            append_float(out, value.get<double>(), words);
            return true;
        // Texts, objects, arrays and binary values are left to the caller.
        default:
            return false;
    }
}

}  // namespace shared
