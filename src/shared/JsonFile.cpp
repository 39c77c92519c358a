/*
 * Turns a Value into indented JSON text, writes it by replacing the target file in one step, and
 * reads such files back. append_json recurses through the value: scalars go to the shared
 * append_scalar, texts and keys to append_json_string, and containers to append_block, which
 * places commas and indentation. write_json_file builds the whole text first and writes it to a
 * fresh temporary file beside the target. It then copies an existing target's permissions and
 * renames the temporary file over it; on any failure it removes the temporary file and throws
 * AppError.
 */
#include "shared/JsonFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "shared/AppError.h"
#include "shared/Escape.h"

namespace shared {

namespace {

// Non-finite floats become the bare words Infinity, -Infinity and NaN.
constexpr ScalarWords json_words{"null", "true", "false", "Infinity", "NaN"};

void append_escape(std::string& out, std::uint32_t unit) {
    out += "\\u";
    append_hex(out, unit, 4);
}

// A byte that is not part of well-formed UTF-8 becomes U+FFFD: JSON has no escape for a raw
// byte, and a lone surrogate escape would make the file unreadable to strict readers.
void append_json_string(std::string& out, std::string_view text, bool ascii_only) {
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            if (!append_letter_escape(out, byte, "\"\\\n\r\t\b\f")) {
                if (byte < 0x20 || (byte == 0x7F && ascii_only)) {
                    append_escape(out, byte);
                } else {
                    out.push_back(static_cast<char>(byte));
                }
            }
            ++pos;
            continue;
        }
        const Utf8Step step = decode_utf8(text, pos);
        if (!step.valid) {
            if (ascii_only) {
                append_escape(out, 0xFFFD);
            } else {
                out += "\xEF\xBF\xBD";
            }
        } else if (!ascii_only) {
            out.append(text.substr(pos, step.length));
        } else if (step.code > 0xFFFF) {
            const char32_t offset = step.code - 0x10000;
            append_escape(out, 0xD800 + (offset >> 10));
            append_escape(out, 0xDC00 + (offset & 0x3FF));
        } else {
            append_escape(out, step.code);
        }
        // An invalid byte advances by one, so a truncated sequence yields one replacement
        // character per byte.
        pos += step.length;
    }
    out.push_back('"');
}

void append_newline(std::string& out, int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 4, ' ');
}

// Lays out any container: `append_one` writes one element at the given depth.
template <typename Range, typename AppendOne>
void append_block(std::string& out, const Range& range, char open, char close, int level,
                  AppendOne append_one) {
    out.push_back(open);
    bool first = true;
    for (const auto& element : range) {
        if (!first) out.push_back(',');
        first = false;
        append_newline(out, level + 1);
        append_one(element);
    }
    // With no elements the brackets stay adjacent, giving {} and [].
    if (!first) append_newline(out, level);
    out.push_back(close);
}

void append_json(std::string& out, const Value& value, int level, bool ascii_only) {
    if (append_scalar(out, value, json_words)) return;
    if (value.is_string()) {
        append_json_string(out, value.get_ref<const std::string&>(), ascii_only);
    } else if (value.is_object()) {
        // Members appear in the order items() yields them; the value is laid out at level + 1, so
        // its closing bracket lines up with its key.
        append_block(out, value.items(), '{', '}', level, [&](const auto& member) {
            append_json_string(out, member.key(), ascii_only);
            out += ": ";
            append_json(out, member.value(), level + 1, ascii_only);
        });
    } else if (value.is_binary()) {
        // Binary data is written as an array of byte values.
        append_block(out, value.get_binary(), '[', ']', level,
                     [&](std::uint8_t byte) { append_integer(out, byte); });
    } else {
        append_block(out, value, '[', ']', level, [&](const Value& element) {
            append_json(out, element, level + 1, ascii_only);
        });
    }
}

[[noreturn]] void fail_write(const std::string& path, int error) {
    throw AppError("cannot write JSON file " + path + ": " + std::strerror(error));
}

// Creates a fresh file beside `path`, so that the final rename stays on one file system.
// Opening with mode 0666 lets the umask decide the permissions, as for any new file.
int create_temporary(const std::string& path, std::string& temporary) {
    const std::filesystem::path target(path);
    for (unsigned attempt = 0;; ++attempt) {
        temporary =
            (target.parent_path() / ("." + target.filename().string() + ".tmp" +
                                     std::to_string(::getpid()) + "_" + std::to_string(attempt)))
                .string();
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // O_EXCL refuses any existing file of that name, and EEXIST moves on to the next attempt
        // number until attempt 100. Any other failure returns -1 at once with errno set. With pid
        // 42, /d/a.json first tries /d/.a.json.tmp42_0.
        if (fd >= 0 || errno != EEXIST || attempt == 100) return fd;
    }
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            // A write interrupted by a signal is retried, and a short write continues with the
            // rest.
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::string to_json_text(const Value& value, bool ascii_only) {
    std::string out;
    append_json(out, value, 0, ascii_only);
    return out;
}

void write_json_file(const std::string& path, const Value& value, bool ascii_only) {
    const std::string text = to_json_text(value, ascii_only);
    std::string temporary;
    const int fd = create_temporary(path, temporary);
    if (fd < 0) fail_write(path, errno);

    bool written = write_all(fd, text);
    struct stat existing {};
    // A file that is replaced keeps its permissions.
    if (written && ::stat(path.c_str(), &existing) == 0)
        written = ::fchmod(fd, existing.st_mode & 07777) == 0;
    // errno is saved before close can overwrite it.
    const int error = errno;
    const bool closed = ::close(fd) == 0;
    // rename replaces the target in one step, so readers see either the old file or the new one.
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int reason = !written ? error : errno;
        ::unlink(temporary.c_str());
        fail_write(path, reason);
    }
}

Value read_json_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw AppError("cannot read JSON file " + path + ": " + std::strerror(errno));
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // bad() catches a read error after opening; a readable file with invalid JSON fails in parse
    // instead.
    if (in.bad()) throw AppError("cannot read JSON file " + path + ": " + std::strerror(errno));
    try {
        return Value::parse(text);
    } catch (const Value::parse_error& error) {
        throw AppError("cannot read JSON file " + path + ": " + error.what());
    }
}

}  // namespace shared
