/*
 * Checks the record notation against fixed expected strings for quoting, float formatting, nested
 * values, groups and sets. Two broader tests sweep wider inputs. One encodes every Unicode scalar
 * value and checks that its quoted form cannot end the literal or the line early. The other draws
 * random doubles from a seeded generator and checks that each written form reads back as the same
 * double.
 */
#include "shared/Notation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace shared {
namespace {

struct TextCase {
    std::string text;
    std::string expected;
};

TEST(NotationTest, QuotesAndEscapesTexts) {
    // Each case is fed to quote_text, covering the quote choice, ASCII escapes, escapes by code
    // size, printable characters kept raw, and malformed UTF-8.
    const TextCase cases[] = {
        {"abc", "'abc'"},
        {"", "''"},
        {"It's", "\"It's\""},
        {"'", "\"'\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"it's \"x\"", "'it\\'s \"x\"'"},
        {"a\\b", "'a\\\\b'"},
        {"a\tb\nc\rd", "'a\\tb\\nc\\rd'"},
        {std::string("\x00\x01\x1b\x1f\x7f", 5), "'\\x00\\x01\\x1b\\x1f\\x7f'"},
        {"~ !", "'~ !'"},
        // Above 0x7F: printable characters stay, the rest by the size of their code.
        {"\u00a0", "'\\xa0'"},
        {"\u0085", "'\\x85'"},
        {"\u00ad", "'\\xad'"},
        {"\u3000", "'\\u3000'"},
        {"\u200b", "'\\u200b'"},
        {"\u2028\u2029", "'\\u2028\\u2029'"},
        {"\ue000", "'\\ue000'"},
        {"\ufeff", "'\\ufeff'"},
        {"\U000e0001", "'\\U000e0001'"},
        {"\U0010ffff", "'\\U0010ffff'"},
        {"\U0001f600", "'\U0001f600'"},
        {"依赖缺失：libfoo、libbar（可选）", "'依赖缺失：libfoo、libbar（可选）'"},
        {"café ÿ", "'café ÿ'"},
        // Bytes outside well-formed UTF-8, each shown by its value.
        {"a\xff"
         "b",
         "'a\\xffb'"},
        {"\x80", "'\\x80'"},
        {"\xe4\xb8", "'\\xe4\\xb8'"},
        {"\xe4\xb8"
         "a",
         "'\\xe4\\xb8a'"},
        {"\xc0\xaf", "'\\xc0\\xaf'"},
        {"\xed\xa0\x80", "'\\xed\\xa0\\x80'"},
        {"\xf4\x90\x80\x80", "'\\xf4\\x90\\x80\\x80'"},
    };
    for (const auto& c : cases) {
        // Streaming the expected text names the failing case in the test output.
        EXPECT_EQ(quote_text(c.text), c.expected) << c.expected;
    }
}

// The report page loads the data file as a script, so no character may end the literal
// or the line early.
TEST(NotationTest, NoCharacterBreaksTheQuotedLiteral) {
    // Every code point up to U+10FFFF is tried; surrogates are skipped because they cannot appear
    // in well-formed UTF-8.
    for (char32_t code = 0; code <= 0x10FFFF; ++code) {
        if (code >= 0xD800 && code <= 0xDFFF) continue;
        std::string text;
        if (code < 0x80) {
            text.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            // Two-byte UTF-8: for U+00E9, 0xC0 | 3 gives 0xC3 and 0x80 | 0x29 gives 0xA9.
            text = {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
        } else if (code < 0x10000) {
            text = {static_cast<char>(0xE0 | (code >> 12)),
                    static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (code & 0x3F))};
        } else {
            // Four-byte UTF-8 for code points from U+10000 up, with three continuation bytes of
            // six bits each.
            text = {static_cast<char>(0xF0 | (code >> 18)),
                    static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (code & 0x3F))};
        }
        const std::string quoted = quote_text(text);
        // The body is the quoted text without its two quote characters.
        const std::string body = quoted.substr(1, quoted.size() - 2);
        bool ok = quoted.front() == quoted.back();
        for (std::size_t i = 0; ok && i < body.size(); ++i) {
            const auto byte = static_cast<unsigned char>(body[i]);
            // A backslash consumes the byte after it, so an escaped quote or backslash is not
            // tested on its own.
            if (byte == '\\') {
                ++i;  // the escaped character
            } else {
                // Every unescaped byte must be at least 0x20, must not be DEL, and must not equal
                // the opening quote; bytes from 0x80 up pass this test.
                ok = byte >= 0x20 && byte != 0x7F && body[i] != quoted.front();
            }
        }
        // Raw U+2028 and U+2029 end a line in JavaScript, so their encodings must not appear in
        // the body even though they are valid UTF-8.
        ok = ok && body.find("\u2028") == std::string::npos &&
             body.find("\u2029") == std::string::npos;
        // ASSERT stops at the first bad code point and prints it in hex with its output, instead
        // of reporting thousands of failures.
        ASSERT_TRUE(ok) << "U+" << std::hex << static_cast<std::uint32_t>(code) << " -> " << quoted;
    }
}

TEST(NotationTest, WritesFloatsInShortestRoundTripForm) {
    // Covers the change to exponent form (1e-05 below 0.0001, 1e+16 from 1e16 up), the keeping of
    // ".0" on whole numbers, signed zero, the extremes of the double range, and infinities. NaN is
    // written "nan" regardless of its sign.
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.25, "0.25"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {12345.678, "12345.678"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {1e-05, "1e-05"},
        {1.2e-05, "1.2e-05"},
        {-1e-05, "-1e-05"},
        {1e15, "1000000000000000.0"},
        {123456789012345.6, "123456789012345.6"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e22, "1e+22"},
        {1e100, "1e+100"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(float_notation(c.value), c.expected) << c.expected;
    }
}

TEST(NotationTest, FloatsReadBackAsTheSameDouble) {
    // A fixed seed makes the 100000 sampled bit patterns the same on every run.
    std::mt19937_64 random(7);
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t bits = random();
        double value = 0;
        static_assert(sizeof value == sizeof bits);
        // Copying raw bits covers subnormals, huge exponents and negative values that arithmetic
        // sampling would rarely reach.
        std::memcpy(&value, &bits, sizeof value);
        // Infinities and NaNs are skipped; NaN never compares equal to itself.
        if (!std::isfinite(value)) continue;
        const std::string text = float_notation(value);
        // strtod must return the exact same double, not merely a close one.
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        // A written double must never look like an integer: 1.0 must not come out as "1".
        ASSERT_TRUE(text.find('.') != std::string::npos || text.find('e') != std::string::npos)
            << text;
    }
}

TEST(NotationTest, WritesValues) {
    // Mixes scalars, integer extremes, a bare text, empty and nested containers, keys needing
    // double quotes, and float special values inside a list.
    const struct {
        Value value;
        const char* expected;
    } cases[] = {
        {nullptr, "None"},
        {true, "True"},
        {false, "False"},
        {0, "0"},
        {-42, "-42"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {1e-05, "1e-05"},
        // A text standing alone is never quoted or escaped.
        {"It's \"raw\"\n\\ 中文", "It's \"raw\"\n\\ 中文"},
        {Value::array(), "[]"},
        {Value::object(), "{}"},
        {Value::array({"x", nullptr}), "['x', None]"},
        {Value::array({true, false, 1.5, 3}), "[True, False, 1.5, 3]"},
        {Value::object({{"title", "x"}, {"fix", Value::array()}}), "{'title': 'x', 'fix': []}"},
        {Value::object({{"a", Value::array()}, {"b", Value::object()}}), "{'a': [], 'b': {}}"},
        {Value::object({{"z", 1}, {"a", 2}}), "{'z': 1, 'a': 2}"},
        {Value::object({{"It's", "a\\b"}}), "{\"It's\": 'a\\\\b'}"},
        {Value::array(
             {Value::array({"缺失：", "\u3000"}), Value::object({{"k", Value::array({nullptr})}})}),
         "[['缺失：', '\\u3000'], {'k': [None]}]"},
        {Value::array({std::numeric_limits<double>::infinity(), -0.0, 1e16}), "[inf, -0.0, 1e+16]"},
    };
    for (const auto& c : cases) {
        // On failure the expected notation is printed next to the mismatch.
        EXPECT_EQ(to_notation(c.value), c.expected) << c.expected;
    }
}

TEST(NotationTest, WritesGroupsAndSets) {
    // The one-element group keeps its trailing comma.
    EXPECT_EQ(group_notation({Value("libc6")}), "('libc6',)");
    EXPECT_EQ(group_notation({Value("libc6"), Value(">="), Value("2.31")}),
              "('libc6', '>=', '2.31')");
    EXPECT_EQ(group_notation({Value(nullptr), Value::array({1})}), "(None, [1])");
    // An empty group still gets both parentheses.
    EXPECT_EQ(group_notation({}), "()");
    EXPECT_EQ(set_notation({Value("a.h"), Value("b.h")}), "{'a.h', 'b.h'}");
    EXPECT_EQ(set_notation({Value(1)}), "{1}");
}

}  // namespace
}  // namespace shared
