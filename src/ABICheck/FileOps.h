#pragma once

#include <string>
#include <vector>

namespace ABICheck {

/// File-system steps of the ABI check. Each turns a failure into an AppError naming the path,
/// so no std::filesystem exception leaves this module.
namespace fileops {

/// True when anything (a file, a directory, a dangling link) stands at `path`.
bool entry_exists(const std::string& path);
bool is_directory(const std::string& path);

/// Creates `path` with its missing parents.
void make_dirs(const std::string& path);

/// Removes `path` with everything below it; nothing there is not an error.
void remove_tree(const std::string& path);

/// Copies a directory tree; links are copied as links.
void copy_tree(const std::string& from, const std::string& to);

/// Copies one file over `to`, keeping its permissions and modification time.
void copy_file_keep_times(const std::string& from, const std::string& to);

/// Moves `from` to `to` (same file system).
void rename_entry(const std::string& from, const std::string& to);

/// The entry names of a directory, in the order the directory listing yields them.
std::vector<std::string> list_names(const std::string& dir);

/// Creates a fresh directory "<parent>/<prefix>XXXXXX" with mode 0700 and returns its path.
std::string make_private_dir(const std::string& parent, const std::string& prefix);

/// Prefix of the names under which `place_atomically` writes before it renames.
inline constexpr const char* incoming_prefix = ".incoming-";

/// Copies `from` into `dir` under a temporary name and renames it to `name`, so that a
/// concurrent reader of `dir` sees either no file or the whole one. Returns the final path.
std::string place_atomically(const std::string& from, const std::string& dir,
                             const std::string& name);

/// The whole content of a file.
std::string read_file(const std::string& path);

/// Replaces a file's content.
void write_file(const std::string& path, const std::string& text);

/// Appends to a file, creating it when missing.
void append_file(const std::string& path, const std::string& text);

}  // namespace fileops
}  // namespace ABICheck
