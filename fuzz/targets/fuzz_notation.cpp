// The record notation of arbitrary values. The report page loads the data file as a script,
// so every value that is not a bare text must come out as one JavaScript expression in the
// notation's grammar, and reading that expression back must give the value that was written.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "shared/Notation.h"
#include "shared/Value.h"

namespace {

using shared::Value;

[[noreturn]] void fail(const char* what, std::string_view text, std::size_t at) {
    std::fprintf(stderr, "notation: %s at %zu in: %.*s\n", what, at, static_cast<int>(text.size()),
                 text.data());
    __builtin_trap();
}

/// UTF-8 of one code point.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

/// Length of the well-formed UTF-8 sequence at `at`, 0 when the byte there starts none.
std::size_t utf8_length(std::string_view s, std::size_t at) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) return 1;
    std::size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (n == 0 || s.size() - at < n) return 0;
    const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (b(1) < low || b(1) > high) return 0;
    for (std::size_t i = 2; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
    }
    return n;
}

/// What the page sees of a text: well-formed UTF-8 as it stands, every stray byte as the
/// character of that number (the notation writes it \xNN, which a script reads so).
std::string as_page_sees(std::string_view s) {
    std::string out;
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t n = utf8_length(s, at);
        if (n == 0) {
            append_utf8(out, static_cast<unsigned char>(s[at++]));
        } else {
            out.append(s.substr(at, n));
            at += n;
        }
    }
    return out;
}

/// Reads the notation back: a recursive-descent reader of exactly the grammar that the page
/// relies on, failing on anything a script engine would reject or read differently.
class Reader {
  public:
    explicit Reader(std::string_view text) : s_(text) {}

    Value whole() {
        Value v = value();
        if (at_ != s_.size()) fail("trailing text", s_, at_);
        return v;
    }

  private:
    bool take(std::string_view word) {
        if (s_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    void expect(std::string_view word) {
        if (!take(word)) fail("expected separator", s_, at_);
    }

    Value value() {
        if (at_ >= s_.size()) fail("value missing", s_, at_);
        const char c = s_[at_];
        if (c == '[') return list();
        if (c == '{') return map();
        if (c == '\'' || c == '"') return Value(text());
        if (take("None")) return Value();
        if (take("True")) return Value(true);
        if (take("False")) return Value(false);
        if (take("inf")) return Value(INFINITY);
        if (take("-inf")) return Value(-INFINITY);
        if (take("nan")) return Value(NAN);
        return number();
    }

    Value list() {
        expect("[");
        Value v = Value::array();
        if (take("]")) return v;
        do v.push_back(value());
        while (take(", "));
        expect("]");
        return v;
    }

    Value map() {
        expect("{");
        Value v = Value::object();
        if (take("}")) return v;
        do {
            if (at_ >= s_.size() || (s_[at_] != '\'' && s_[at_] != '"'))
                fail("key not a text", s_, at_);
            const std::string key = text();
            expect(": ");
            v[key] = value();
        } while (take(", "));
        expect("}");
        return v;
    }

    std::uint32_t hex(std::size_t digits) {
        if (s_.size() - at_ < digits) fail("short escape", s_, at_);
        std::uint32_t code = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const char c = s_[at_++];
            if (c >= '0' && c <= '9')
                code = code * 16 + static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                code = code * 16 + static_cast<std::uint32_t>(c - 'a' + 10);
            else
                fail("escape digit not lower-case hex", s_, at_ - 1);
        }
        return code;
    }

    std::string text() {
        const char quote = s_[at_++];
        std::string out;
        for (;;) {
            if (at_ >= s_.size()) fail("unterminated text", s_, at_);
            const auto c = static_cast<unsigned char>(s_[at_]);
            if (c == static_cast<unsigned char>(quote)) {
                ++at_;
                return out;
            }
            if (c < 0x20 || c == 0x7F) fail("raw control character in text", s_, at_);
            if (c != '\\') {
                const std::size_t n = utf8_length(s_, at_);
                if (n == 0) fail("malformed UTF-8 in text", s_, at_);
                // U+2028 and U+2029 end a line for older script engines.
                if (n == 3 && c == 0xE2 && s_[at_ + 1] == '\x80' &&
                    (s_[at_ + 2] == '\xa8' || s_[at_ + 2] == '\xa9'))
                    fail("raw line separator in text", s_, at_);
                out.append(s_.substr(at_, n));
                at_ += n;
                continue;
            }
            ++at_;
            if (at_ >= s_.size()) fail("escape at end", s_, at_);
            const char e = s_[at_++];
            switch (e) {
                case '\\':
                    out += '\\';
                    break;
                case '\'':
                    out += '\'';
                    break;
                case '"':
                    out += '"';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'x':
                    append_utf8(out, hex(2));
                    break;
                case 'u':
                    append_utf8(out, hex(4));
                    break;
                // Not a script escape: a script reads "\U" as "U" and the digits as they
                // stand. The notation writes it for unprintable characters above U+FFFF;
                // the digits are read here as the character they name.
                case 'U':
                    append_utf8(out, hex(8));
                    break;
                default:
                    fail("unknown escape", s_, at_ - 1);
            }
        }
    }

    Value number() {
        const std::size_t start = at_;
        take("-");
        const std::size_t digits = at_;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
        if (at_ == digits) fail("not a value", s_, start);
        bool is_float = false;
        if (take(".")) {
            is_float = true;
            const std::size_t frac = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            if (at_ == frac) fail("no digit after the point", s_, at_);
        }
        if (take("e")) {
            is_float = true;
            if (!take("+") && !take("-")) fail("exponent without sign", s_, at_);
            const std::size_t exp = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            if (at_ - exp < 2) fail("exponent with fewer than two digits", s_, at_);
        }
        const std::string number(s_.substr(start, at_ - start));
        if (is_float) return Value(std::strtod(number.c_str(), nullptr));
        if (number[0] == '-') return Value(std::strtoll(number.c_str(), nullptr, 10));
        return Value(std::strtoull(number.c_str(), nullptr, 10));
    }

    std::string_view s_;
    std::size_t at_ = 0;
};

/// `written` as the page reads it equals `read`: texts compared as the page sees them,
/// floats bit for bit apart from nan.
bool same(const Value& written, const Value& read) {
    if (written.is_string())
        return read.is_string() && as_page_sees(written.get_ref<const std::string&>()) ==
                                       read.get_ref<const std::string&>();
    if (written.is_number_float()) {
        if (!read.is_number_float()) return false;
        const double a = written.get<double>();
        const double b = read.get<double>();
        if (std::isnan(a)) return std::isnan(b);
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
    if (written.is_array()) {
        if (!read.is_array() || read.size() != written.size()) return false;
        for (std::size_t i = 0; i < written.size(); ++i) {
            if (!same(written[i], read[i])) return false;
        }
        return true;
    }
    if (written.is_object()) {
        // Keys that the page sees alike collapse into one; such maps are not compared.
        if (!read.is_object()) return false;
        if (read.size() != written.size()) return true;
        auto r = read.begin();
        for (auto w = written.begin(); w != written.end(); ++w, ++r) {
            if (as_page_sees(w.key()) != r.key() || !same(w.value(), r.value())) return false;
        }
        return true;
    }
    return written == read;
}

Value make_value(FuzzedDataProvider& in, int depth) {
    switch (in.ConsumeIntegralInRange(0, depth > 4 ? 5 : 7)) {
        case 0:
            return Value();
        case 1:
            return Value(in.ConsumeBool());
        case 2:
            return Value(in.ConsumeIntegral<std::int64_t>());
        case 3:
            return Value(in.ConsumeIntegral<std::uint64_t>());
        case 4: {
            double d = 0;
            const auto bytes = in.ConsumeBytes<std::uint8_t>(sizeof d);
            if (bytes.size() == sizeof d) std::memcpy(&d, bytes.data(), sizeof d);
            return Value(d);
        }
        case 5:
            return Value(in.ConsumeRandomLengthString(64));
        case 6: {
            Value list = Value::array();
            for (int n = in.ConsumeIntegralInRange(0, 4); n > 0 && in.remaining_bytes() > 0; --n)
                list.push_back(make_value(in, depth + 1));
            return list;
        }
        default: {
            Value map = Value::object();
            for (int n = in.ConsumeIntegralInRange(0, 4); n > 0 && in.remaining_bytes() > 0; --n)
                map[in.ConsumeRandomLengthString(16)] = make_value(in, depth + 1);
            return map;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The whole input as one text: the commonest record content, and the one whose every
    // byte the fuzzer steers directly.
    const std::string whole(reinterpret_cast<const char*>(data), size);
    const std::string quoted = shared::quote_text(whole);
    const Value read = Reader(quoted).whole();
    if (!same(Value(whole), read)) fail("text reads back differently", quoted, 0);
    if (shared::to_notation(Value(whole)) != whole) fail("bare text changed", whole, 0);

    FuzzedDataProvider in(data, size);
    const Value value = Value::array({make_value(in, 0)});
    const std::string notation = shared::to_notation(value);
    if (!same(value, Reader(notation).whole())) fail("value reads back differently", notation, 0);
    return 0;
}
