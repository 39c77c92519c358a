#include "shared/Notation.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdint>

#include "shared/Escape.h"

namespace shared {

namespace {

bool is_printable(char32_t code) {
    switch (u_charType(static_cast<UChar32>(code))) {
        case U_UNASSIGNED:  // Cn
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

// Whatever the text holds, the result must stay one valid JavaScript string literal, since
// the report page loads the data file as a script: every line terminator (including U+2028
// and U+2029, which are Zl/Zp) is escaped, and so is every byte that is not part of
// well-formed UTF-8, as \xNN, so that such a byte still shows its value.
void append_quoted(std::string& out, std::string_view text) {
    const bool has_apostrophe = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    const char quote = has_apostrophe && !has_double ? '"' : '\'';
    out.push_back(quote);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte >= 0x20 && byte < 0x7F) {
            if (byte == '\\' || byte == static_cast<unsigned char>(quote)) out.push_back('\\');
            out.push_back(static_cast<char>(byte));
            ++pos;
            continue;
        }
        if (byte < 0x80) {
            switch (byte) {
                case '\t':
                    out += "\\t";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                default:
                    out += "\\x";
                    append_hex(out, byte, 2);
            }
            ++pos;
            continue;
        }
        const Utf8Step step = decode_utf8(text, pos);
        if (step.valid && is_printable(step.code)) {
            out.append(text.substr(pos, step.length));
        } else if (step.code <= 0xFF) {
            out += "\\x";
            append_hex(out, step.code, 2);
        } else if (step.code <= 0xFFFF) {
            out += "\\u";
            append_hex(out, step.code, 4);
        } else {
            out += "\\U";
            append_hex(out, step.code, 8);
        }
        pos += step.length;
    }
    out.push_back(quote);
}

void append_float(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // The scientific form of to_chars gives the shortest round-trip digits and the decimal
    // exponent; the layout is then chosen from the exponent alone.
    char buffer[40];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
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

void append_value(std::string& out, const Value& value, bool inside);

template <typename Range, typename AppendOne>
void append_joined(std::string& out, const Range& range, AppendOne append_one) {
    bool first = true;
    for (const auto& element : range) {
        if (!first) out += ", ";
        first = false;
        append_one(element);
    }
}

void append_elements(std::string& out, const std::vector<Value>& elements) {
    append_joined(out, elements, [&](const Value& element) { append_value(out, element, true); });
}

void append_value(std::string& out, const Value& value, bool inside) {
    switch (value.type()) {
        case Value::value_t::null:
        case Value::value_t::discarded:
            out += "None";
            break;
        case Value::value_t::boolean:
            out += value.get<bool>() ? "True" : "False";
            break;
        case Value::value_t::number_integer:
            append_integer(out, value.get<std::int64_t>());
            break;
        case Value::value_t::number_unsigned:
            append_integer(out, value.get<std::uint64_t>());
            break;
        case Value::value_t::number_float:
            append_float(out, value.get<double>());
            break;
        case Value::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            if (inside) {
                append_quoted(out, text);
            } else {
                out += text;
            }
            break;
        }
        case Value::value_t::array:
            out.push_back('[');
            append_joined(out, value,
                          [&](const Value& element) { append_value(out, element, true); });
            out.push_back(']');
            break;
        case Value::value_t::object:
            out.push_back('{');
            append_joined(out, value.items(), [&](const auto& member) {
                append_quoted(out, member.key());
                out += ": ";
                append_value(out, member.value(), true);
            });
            out.push_back('}');
            break;
        case Value::value_t::binary:
            // Raw bytes are shown as the list of their values.
            out.push_back('[');
            append_joined(out, value.get_binary(),
                          [&](std::uint8_t byte) { append_integer(out, byte); });
            out.push_back(']');
            break;
    }
}

}  // namespace

std::string to_notation(const Value& value) {
    std::string out;
    append_value(out, value, false);
    return out;
}

std::string quote_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_quoted(out, text);
    return out;
}

std::string group_notation(const std::vector<Value>& elements) {
    std::string out = "(";
    append_elements(out, elements);
    if (elements.size() == 1) out.push_back(',');
    out.push_back(')');
    return out;
}

std::string set_notation(const std::vector<Value>& elements) {
    std::string out = "{";
    append_elements(out, elements);
    out.push_back('}');
    return out;
}

std::string float_notation(double value) {
    std::string out;
    append_float(out, value);
    return out;
}

}  // namespace shared
