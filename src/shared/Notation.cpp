/*
 * Writes Values in the record notation used by the report data file and the run log. append_value
 * recurses through arrays, objects and binary values. It hands null, booleans and numbers to
 * append_scalar with notation_words, and it quotes a text only when it sits inside a container.
 * append_quoted chooses the quote character and escapes everything that is not printable. The
 * public functions each start an output string and call one of these helpers.
 */
#include "shared/Notation.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdint>

#include "shared/Escape.h"

namespace shared {

namespace {

constexpr ScalarWords notation_words{"None", "True", "False", "inf", "nan"};

// Judged by ICU general category: unassigned, control, format, surrogate, private-use and every
// separator (Zs, Zl, Zp) count as not printable. So U+3000 (Zs) and U+FEFF (Cf) are escaped, while
// CJK letters stay raw.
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
    // A double quote is used only when the text holds an apostrophe and no double quote: "It's"
    // gives "It's" in double quotes, while it's "x" keeps apostrophes and becomes it\'s.
    const bool has_apostrophe = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    const char quote = has_apostrophe && !has_double ? '"' : '\'';
    out.push_back(quote);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        // Printable ASCII is copied as is; only a backslash and the chosen quote character get a
        // backslash in front.
        if (byte >= 0x20 && byte < 0x7F) {
            if (byte == '\\' || byte == static_cast<unsigned char>(quote)) out.push_back('\\');
            out.push_back(static_cast<char>(byte));
            ++pos;
            continue;
        }
        if (byte < 0x80) {
            // As the tests show, tab, newline and carriage return become \t, \n and \r; any other
            // control byte, and DEL 0x7F, becomes \xNN.
            if (!append_letter_escape(out, byte, "\t\n\r")) {
                out += "\\x";
                append_hex(out, byte, 2);
            }
            ++pos;
            continue;
        }
        // Bytes from 0x80 up are decoded one step at a time, and pos advances by step.length.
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

// A forward declaration, because append_elements and append_value call each other.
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
    // append_scalar returns true when it has written the value, which covers null, booleans and
    // numbers; containers and texts fall through.
    if (append_scalar(out, value, notation_words)) return;
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // inside is false only for the top-level value, so a text standing alone is copied without
        // quotes or escapes.
        if (inside) {
            append_quoted(out, text);
        } else {
            out += text;
        }
    } else if (value.is_object()) {
        out.push_back('{');
        append_joined(out, value.items(), [&](const auto& member) {
            // Keys are always quoted, even at top level, and values are written as inside.
            append_quoted(out, member.key());
            out += ": ";
            append_value(out, member.value(), true);
        });
        out.push_back('}');
    } else if (value.is_binary()) {
        // Raw bytes are shown as the list of their values.
        out.push_back('[');
        // Each byte is written as an integer, so binary data reads like a list of numbers.
        append_joined(out, value.get_binary(),
                      [&](std::uint8_t byte) { append_integer(out, byte); });
        out.push_back(']');
    } else {
        // The remaining case is an array; its elements are written recursively, each as inside.
        out.push_back('[');
        append_joined(out, value, [&](const Value& element) { append_value(out, element, true); });
        out.push_back(']');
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
    // A group of one element gets a trailing comma, giving "('libc6',)", so it reads as a group
    // rather than a parenthesised value; an empty group is "()".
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
    append_float(out, value, notation_words);
    return out;
}

}  // namespace shared
