/*
 * Checks the JSON writer's layout, scalar forms and escaping against exact expected strings. It
 * also writes, replaces and reads files in a scratch directory. The fixture creates a unique
 * directory before each file test and deletes it afterwards, so the tests share no files and leave
 * nothing behind.
 */
#include "shared/JsonFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "shared/AppError.h"

namespace shared {
namespace {

namespace fs = std::filesystem;

TEST(JsonFileTest, LaysOutNestedValues) {
    // Keys are given out of alphabetical order ("z" before "a"), so the expected text shows that
    // insertion order is kept. The nesting covers an object inside an array and empty containers
    // at two depths.
    const Value value = Value::object({
        {"name", "app"},
        {"size", 12},
        {"ok", true},
        {"gone", nullptr},
        {"list", Value::array({1, Value::object({{"b", false}}), Value::array()})},
        {"empty", Value::object()},
        {"z", 1.5},
        {"a", Value::array({"x"})},
    });
    EXPECT_EQ(to_json_text(value),
              "{\n"
              "    \"name\": \"app\",\n"
              "    \"size\": 12,\n"
              "    \"ok\": true,\n"
              "    \"gone\": null,\n"
              "    \"list\": [\n"
              "        1,\n"
              "        {\n"
              "            \"b\": false\n"
              "        },\n"
              "        []\n"
              "    ],\n"
              "    \"empty\": {},\n"
              "    \"z\": 1.5,\n"
              "    \"a\": [\n"
              "        \"x\"\n"
              "    ]\n"
              "}");
}

TEST(JsonFileTest, WritesScalars) {
    // The cases cross both layout limits: 1.0 gets ".0", while 1e16 (exponent 16, above 15) and
    // 1e-05 (exponent -5, below -4) switch to scientific form. The largest uint64_t takes the
    // unsigned integer path, and -0.0 keeps its sign.
    const struct {
        Value value;
        const char* expected;
    } cases[] = {
        {Value::object(), "{}"},
        {Value::array(), "[]"},
        {nullptr, "null"},
        {false, "false"},
        {-3, "-3"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {1.0, "1.0"},
        {1e16, "1e+16"},
        {1e-05, "1e-05"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_json_text(c.value), c.expected) << c.expected;
    }
}

TEST(JsonFileTest, EscapesTexts) {
    // Each text is checked twice, with and without ascii_only. Slash and apostrophe stay
    // unescaped, and only DEL and non-ASCII characters differ between the two modes.
    const struct {
        std::string text;
        const char* ascii;
        const char* unchanged;  // with characters from 0x7F up written as they are
    } cases[] = {
        {"plain ~", "\"plain ~\"", "\"plain ~\""},
        {"\"\\/'", "\"\\\"\\\\/'\"", "\"\\\"\\\\/'\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\"", "\"\\n\\r\\t\\b\\f\""},
        {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\"", "\"\\u0000\\u0001\\u001f\""},
        {"\x7f", "\"\\u007f\"", "\"\x7f\""},
        {"é\u00a0", "\"\\u00e9\\u00a0\"", "\"é\u00a0\""},
        {"依赖：缺失、", "\"\\u4f9d\\u8d56\\uff1a\\u7f3a\\u5931\\u3001\"", "\"依赖：缺失、\""},
        {"\U0001f600\U0010ffff", "\"\\ud83d\\ude00\\udbff\\udfff\"", "\"\U0001f600\U0010ffff\""},
        // Bytes outside well-formed UTF-8 become U+FFFD, one for each byte.
        {"a\xff"
         "b\xe4\xb8",
         "\"a\\ufffdb\\ufffd\\ufffd\"", "\"a\uFFFDb\uFFFD\uFFFD\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_json_text(c.text), c.ascii) << c.ascii;
        EXPECT_EQ(to_json_text(c.text, false), c.unchanged) << c.unchanged;
    }
    // Keys are escaped the same way as values.
    EXPECT_EQ(to_json_text(Value::object({{"键\n", "值"}})),
              "{\n    \"\\u952e\\n\": \"\\u503c\"\n}");
}

class JsonFileIoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the buffer then holds the created directory's
        // name.
        std::string pattern = (fs::temp_directory_path() / "json_file_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Reads the file byte for byte, so even a trailing line feed would show up in comparisons.
    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
};

TEST_F(JsonFileIoTest, WritesReplacesAndReadsBack) {
    const std::string path = (dir_ / "so_list.json").string();
    const Value first = Value::object({{"库", Value::array({"libz.so.1", nullptr})}, {"n", 2}});
    write_json_file(path, first);
    EXPECT_EQ(contents(path), to_json_text(first));
    EXPECT_EQ(read_json_file(path), first);

    // The file gets mode 0640 before the second write, so the check afterwards shows that the
    // replacement keeps the old mode instead of the umask's.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const Value second = Value::object({{"result", "通过"}});
    write_json_file(path, second, false);
    EXPECT_EQ(contents(path), "{\n    \"result\": \"通过\"\n}");
    EXPECT_EQ(read_json_file(path), second);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
    // Nothing of the temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(JsonFileIoTest, ReportsFailures) {
    const std::string missing = (dir_ / "missing" / "x.json").string();
    try {
        // The missing directory makes creating the temporary file fail with ENOENT, and the
        // message names the target path, not the temporary one.
        write_json_file(missing, Value::object());
        FAIL() << "no error";
    } catch (const AppError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot write JSON file " + missing + ": No such file or directory");
    }
    try {
        read_json_file(missing);
        FAIL() << "no error";
    } catch (const AppError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot read JSON file " + missing + ": No such file or directory");
    }

    const std::string broken = (dir_ / "broken.json").string();
    // A JSON text cut off inside an array opens fine but fails to parse; only the start of the
    // parser's message is compared.
    std::ofstream(broken) << "{\"a\": [1,";
    try {
        read_json_file(broken);
        FAIL() << "no error";
    } catch (const AppError& error) {
        const std::string message = error.what();
        EXPECT_EQ(
            message.rfind("cannot read JSON file " + broken + ": [json.exception.parse_error", 0),
            0u)
            << message;
    }
}

}  // namespace
}  // namespace shared
