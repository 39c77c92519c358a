/*
 * Implements the file-system steps declared in FileOps.h with std::filesystem and POSIX calls.
 * Each step passes an error_code instead of letting the library throw, and turns any failure into
 * a shared::AppError whose message names the path. place_atomically chains mkstemp, copy, time and
 * permission transfer, and rename, so the final name only appears once the whole content is in
 * place.
 */
#include "ABICheck/FileOps.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "shared/AppError.h"

namespace ABICheck::fileops {

namespace fs = std::filesystem;

namespace {

// The message is the description, a full-width colon, the path, another full-width colon, and then
// the error_code's own text.
[[noreturn]] void fail(const std::string& what, const std::string& path,
                       const std::error_code& ec) {
    throw shared::AppError(what + "：" + path + "：" + ec.message());
}

// Reads errno at the moment of the call, so it must follow the failing call directly, before
// anything else can change errno.
[[noreturn]] void fail_errno(const std::string& what, const std::string& path) {
    fail(what, path, std::error_code(errno, std::generic_category()));
}

// The stream is checked after opening and again after close, so an error that only appears when
// buffered data is flushed still raises.
void put_text(const std::string& path, const std::string& text, std::ios::openmode mode) {
    std::ofstream out(path, std::ios::binary | mode);
    if (!out) fail_errno("无法写入文件", path);
    out << text;
    out.close();
    if (!out) fail_errno("无法写入文件", path);
}

}  // namespace

bool entry_exists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing; when the status
    // cannot be read, the result is false.
    return fs::exists(fs::symlink_status(path, ec));
}

bool is_directory(const std::string& path) {
    std::error_code ec;
    // Any error, such as a missing path, yields false rather than an exception.
    return fs::is_directory(path, ec);
}

void make_dirs(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) fail("无法创建目录", path, ec);
}

void remove_tree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) fail("无法删除", path, ec);
}

void copy_tree(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) fail("无法复制目录", from, ec);
}

void copy_file_keep_times(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) fail("无法复制文件", from, ec);
    // The modification time is copied in a second step after copy_file; a failure to read or set
    // it is reported against the destination path.
    const auto modified = fs::last_write_time(from, ec);
    if (!ec) fs::last_write_time(to, modified, ec);
    if (ec) fail("无法设置文件时间", to, ec);
}

void rename_entry(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) fail("无法移动", from, ec);
}

std::vector<std::string> list_names(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // The loop stops at the first iteration error, which is then reported; the names come out in
    // the iterator's order, unsorted.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    if (ec) fail("无法读取目录", dir, ec);
    return names;
}

std::string make_private_dir(const std::string& parent, const std::string& prefix) {
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X characters inside pattern's own buffer, so after success pattern
    // holds the created directory's path.
    if (::mkdtemp(pattern.data()) == nullptr) fail_errno("无法创建临时目录", pattern);
    return pattern;
}

std::string place_atomically(const std::string& from, const std::string& dir,
                             const std::string& name) {
    std::string temporary = dir + "/" + incoming_prefix + "XXXXXX";
    // mkstemp reserves a unique name by creating an empty file; the descriptor is closed at once
    // because copy_file later overwrites that file by name.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) fail_errno("无法写入缓存目录", dir);
    ::close(fd);
    const std::string final_path = dir + "/" + name;
    std::error_code ec;
    // Each step runs only when every earlier one succeeded; the first error skips the rest and
    // falls through to the cleanup below.
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        const auto modified = fs::last_write_time(from, ec);
        if (!ec) fs::last_write_time(temporary, modified, ec);
    }
    if (!ec) {
        const fs::perms mode = fs::status(from, ec).permissions();
        if (!ec) fs::permissions(temporary, mode, ec);
    }
    // The rename stays inside `dir`, so it replaces final_path in one step and a reader never sees
    // a half-copied file.
    if (!ec) fs::rename(temporary, final_path, ec);
    if (ec) {
        // Errors from removing the temporary file are ignored, so the reported failure stays the
        // original one.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        fail("无法写入缓存", final_path, ec);
    }
    return final_path;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail_errno("无法读取文件", path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string& path, const std::string& text) {
    put_text(path, text, std::ios::trunc);
}

void append_file(const std::string& path, const std::string& text) {
    put_text(path, text, std::ios::app);
}

}  // namespace ABICheck::fileops
