/*
 * Makes a unique directory with mkdtemp, widens it to 0755, and removes it in the destructor
 * unless APPCHECK_KEEP_TMP is set. remove_tree first gives the owner full access to every
 * directory, so entries under read-only directories can still be deleted.
 */
#include "kit/TempDir.h"

#include <stdlib.h>

#include <iostream>
#include <vector>

#include "shared/AppError.h"

namespace fs = std::filesystem;

namespace kit {

TempDir::TempDir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; with the default prefix the pattern is
    // "/tmp/appcheck-kit-XXXXXX".
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp overwrites the Xs in place, so it needs a writable, null-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw shared::AppError("kit: mkdtemp failed for " + pattern);
    path_ = buffer.data();
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
}

TempDir::~TempDir() {
    if (std::getenv("APPCHECK_KEEP_TMP") != nullptr) {
        std::cerr << "kit: keeping " << path_.string() << "\n";
        return;
    }
    remove_tree(path_);
}

void remove_tree(const fs::path& path) {
    std::error_code ec;
    // Unpacked packages may hold directories of mode 0555; without root, their entries can only
    // be removed once the directory is writable again.
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // Symlinked directories are skipped so that no directory outside the tree gets its mode
        // changed.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(path, ec);
}

}  // namespace kit
