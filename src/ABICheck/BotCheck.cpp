/*
 * Fetches a source's development packages and build dependencies for the ABI check, sharing a
 * download cache between runs. The constructor calls deb_depends. It first downloads each package
 * of deblist into Package-dev, reads its dpkg listing and turns the ".h" entries into header base
 * names. It then removes repeats and the names ignore_dict lists for the source, and stores the
 * rest in headerlist. Next, recursive_pull_deb_dependence places each build dependency into deb,
 * unpacks it into depend, pulls its control file into control and follows its "-dev" Depends, with
 * download_deb_list preventing repeats. download_package_to_path serves a request from the cache
 * when an entry fits, and otherwise runs apt-get in a private temporary directory and moves the
 * result into the cache.
 */
#include "ABICheck/BotCheck.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "ABICheck/FileOps.h"
#include "shared/AppError.h"
#include "shared/Install.h"
#include "shared/Notation.h"
#include "shared/Tools.h"

namespace ABICheck {

using shared::Value;

namespace {

bool starts_with(const std::string& text, const std::string& prefix) {
    // rfind starting at position 0 can only match at index 0, so this is a prefix test; for
    // example, ("abc", "ab") gives true.
    return text.rfind(prefix, 0) == 0;
}

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again; for example, "1%3a2.0-1" becomes "1:2.0-1".
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string base_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// The version field of a file name that apt-get gave a download (name_version_arch.deb).
std::optional<std::string> cached_version(const std::string& file_name) {
    // For "libfoo-dev_1%3a2.0-1_amd64.deb" the field between the first two underscores is
    // "1%3a2.0-1", giving "1:2.0-1". "noversion.deb" has no underscore and gives nothing. With a
    // single underscore, the rest of the name is returned.
    const std::size_t first = file_name.find('_');
    if (first == std::string::npos) return std::nullopt;
    const std::size_t second = file_name.find('_', first + 1);
    return replace_all(
        file_name.substr(first + 1,
                         second == std::string::npos ? std::string::npos : second - first - 1),
        "%3a", ":");
}

/// The sixth blank-separated column of a line, or an empty text.
std::string sixth_column(const std::string& line) {
    // In a dpkg contents listing the sixth word is the member path, after the permissions, owner,
    // size, date and time. A line with fewer than six words gives "".
    std::istringstream words(line);
    std::string word;
    for (int i = 0; i < 6; ++i) {
        if (!(words >> word)) return "";
    }
    return word;
}

bool is_dev_name(const std::string& name) {
    // Compares the part after the last dash: "libfoo-dev" is true and "libfoo-dev-extra" is false.
    // A name without a dash is compared whole, so "dev" alone is true.
    const std::size_t dash = name.rfind('-');
    return (dash == std::string::npos ? name : name.substr(dash + 1)) == "dev";
}

/// apt-get writes its download into its working directory; a private one keeps the user's
/// directory untouched and tells exactly which files this download placed.
class PrivateDir {
  public:
    PrivateDir() : path_(fileops::make_private_dir(temp_root(), "appcheck-download-")) {}
    // Removal uses an error_code so the destructor cannot throw, and it runs on every return path
    // of download.
    ~PrivateDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    static std::string temp_root() {
        std::error_code ec;
        const std::filesystem::path root = std::filesystem::temp_directory_path(ec);
        // Falls back to /tmp when the system temporary directory cannot be determined.
        return ec ? "/tmp" : root.string();
    }
    std::string path_;
};

}  // namespace

const std::map<std::string, std::vector<std::string>>& BotCheck::ignore_dict() {
    // A function-local static, built on the first call and shared by every BotCheck.
    static const std::map<std::string, std::vector<std::string>> dict = {
        {"qtbase-opensource-src", {"qt_windows.h", "qwglnativecontext.h"}}};
    return dict;
}

BotCheck::BotCheck(std::vector<std::string> deblist_, std::vector<DepTriple> depend_list_,
                   std::string path_, const shared::Log& log_, std::string src_name_)
    : deblist(std::move(deblist_)),
      depend_list(std::move(depend_list_)),
      path(std::move(path_)),
      log(log_),
      src_name(std::move(src_name_)) {
    // The constructor does the whole fetch, so any exception from the downloads or from dpkg-deb
    // leaves the constructor.
    log.debug(Value(deblist));
    log.info("拉取deb相关依赖");
    deb_depends();
}

void BotCheck::deb_depends() {
    const std::string deb_dir = path + "/deb";
    const std::string depend_dir = path + "/depend";
    const std::string control_dir = path + "/control";
    const std::string dev_dir = path + "/Package-dev";
    // The run directory comes first in the list, so it exists before its four subdirectories are
    // made.
    for (const std::string& dir : {path, deb_dir, depend_dir, control_dir, dev_dir})
        fileops::make_dirs(dir);
    log.info("----------目录创建完成----------");

    const std::vector<std::string> head_files = get_src_dev_package_head_file(dev_dir);
    log.debug("deb_head_file: " + shared::to_notation(Value(head_files)));

    // Removes repeats while keeping the order of first appearance; several development packages
    // can install headers with the same base name.
    std::vector<std::string> names;
    for (const std::string& name : head_files) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    log.info("----------源码包信息提取完成----------");

    // Each ignored name can be present at most once after the step above. Names that are absent
    // are skipped, and the debug line appears only when something was removed.
    const auto ignored = ignore_dict().find(src_name);
    if (ignored != ignore_dict().end()) {
        std::vector<Value> removed;
        for (const std::string& name : ignored->second) {
            const auto at = std::find(names.begin(), names.end(), name);
            if (at == names.end()) continue;
            names.erase(at);
            removed.emplace_back(name);
        }
        if (!removed.empty()) log.debug("需要忽略的头文件: " + shared::set_notation(removed));
    }
    headerlist = names;
    log.info("----------头文件处理完成----------");

    // All calls share download_deb_list, so a package reached through several build dependencies
    // is fetched and unpacked once.
    for (const DepTriple& triple : depend_list) {
        recursive_pull_deb_dependence(triple, deb_dir, depend_dir, control_dir);
    }
    log.info("----------依赖拉取完成-----------");
}

std::vector<std::string> BotCheck::get_src_dev_package_head_file(const std::string& target) {
    std::vector<std::string> result;
    for (const std::string& name : deblist) {
        // Requested as a plain name, so the first cached entry whose name contains it is taken
        // without any version check.
        const std::optional<std::string> placed =
            download_package_to_path(DepTriple{name, "", ""}, target);
        // A package that cannot be fetched adds no headers; the run carries on with the others.
        if (!placed) continue;
        log.debug(*placed);
        const std::vector<std::string> headers = dpkg_c_header_list(*placed);
        log.debug(Value(headers));
        result.insert(result.end(), headers.begin(), headers.end());
    }
    return result;
}

std::vector<std::string> BotCheck::dpkg_c_header_list(const std::string& deb) {
    const shared::ProcessResult listing = shared::tools::dpkg_contents(deb, shared::Trace{&log});
    std::vector<std::string> columns;
    std::size_t start = 0;
    // Splits the listing at each newline and takes each line that ends in one.
    for (std::size_t end = listing.out.find('\n'); end != std::string::npos;
         start = end + 1, end = listing.out.find('\n', start)) {
        const std::string line = listing.out.substr(start, end - start);
        // Lines ending in "/" are directory entries and carry no file.
        if (ends_with(line, "/")) continue;
        columns.push_back(sixth_column(line));
    }
    // A failed or empty listing is only logged; the method still returns whatever header names it
    // found.
    if (columns.empty() || !listing.ok()) log.error(listing.err);

    std::vector<std::string> headers;
    for (const std::string& column : columns) {
        // For example, "./usr/include/fix/fix.h" becomes "fix.h"; only names ending exactly in
        // ".h" count.
        if (ends_with(column, ".h")) headers.push_back(base_name(column));
    }
    return headers;
}

std::optional<std::string> BotCheck::download_package_to_path(const DepTriple& request,
                                                              const std::string& target) {
    // The absolute-path check runs before any cache or download work.
    if (target.empty() || target.front() != '/') throw shared::AppError("请用绝对路径");
    const std::string cache = shared::install::dev_cache_dir();
    // The cache is created on demand because runs may start with no cache.
    if (!fileops::is_directory(cache)) fileops::make_dirs(cache);

    std::vector<std::string> candidates;
    for (const std::string& entry : fileops::list_names(cache)) {
        // Files still being written by another run are not packages yet.
        if (starts_with(entry, fileops::incoming_prefix)) continue;
        // A substring match: "libfoo-dev" matches both "libfoo-dev_…" and "libfoo-dev-extra_…",
        // and the order of candidates is the order list_names returns.
        if (entry.find(request.name) != std::string::npos) candidates.push_back(entry);
    }

    const auto take = [&](const std::string& entry) {
        const std::string copy = target + "/" + entry;
        fileops::copy_file_keep_times(cache + "/" + entry, copy);
        // The log names the request rather than the cache entry.
        log.debug("copy " + cache + "/" + request.name + " " + copy);
        return copy;
    };
    if (!candidates.empty()) {
        // With no relation, the first candidate is taken whatever its version.
        if (request.relation.empty()) return take(candidates.front());
        for (const std::string& entry : candidates) {
            // An entry without a version field cannot be compared, so it never fits a
            // versioned request.
            const std::optional<std::string> version = cached_version(entry);
            // Every relation is checked as "at least request.version". A request for 1:1.5 takes a
            // cached 1:2.0-1, while a request for 1:3 finds no fit and falls through to download.
            if (version && compare_v1_gt_v2(*version, request.version)) return take(entry);
        }
    }
    return download(request.name, target);
}

std::optional<std::string> BotCheck::download(const std::string& name, const std::string& target) {
    // The private directory lives only for this call; its destructor removes it after the .deb has
    // been moved to the cache and copied to target.
    const PrivateDir work;
    const shared::ProcessResult fetched =
        shared::tools::apt_get_download(name, work.path(), shared::Trace{&log});
    // A failed apt-get run yields nothing, which callers treat as "could not be fetched".
    if (!fetched.ok()) return std::nullopt;

    const std::string cache = shared::install::dev_cache_dir();
    std::optional<std::string> placed;
    // Only ".deb" files count. If more than one is found, each is cached and copied, and the path
    // of the last one listed is returned.
    for (const std::string& entry : fileops::list_names(work.path())) {
        if (!ends_with(entry, ".deb")) continue;
        const std::string downloaded = work.path() + "/" + entry;
        log.debug("已下载deb:" + downloaded);
        // The file goes into the cache under its apt-get name first, so later lookups by substring
        // and version field find it. The target copy is made from the cached file.
        const std::string cached = fileops::place_atomically(downloaded, cache, entry);
        placed = target + "/" + entry;
        fileops::copy_file_keep_times(cached, *placed);
    }
    return placed;
}

bool BotCheck::compare_v1_gt_v2(const std::string& v1, const std::string& v2) {
    return shared::tools::dpkg_compare_ge(v1, v2);
}

void BotCheck::recursive_pull_deb_dependence(const DepTriple& triple, const std::string& deb_dir,
                                             const std::string& depend_dir,
                                             const std::string& control_dir) {
    // The name is recorded before the download, so a package that failed is not retried. A cycle
    // among "-dev" dependencies also ends here.
    if (std::find(download_deb_list.begin(), download_deb_list.end(), triple.name) !=
        download_deb_list.end()) {
        return;
    }
    download_deb_list.push_back(triple.name);

    const std::optional<std::string> placed = download_package_to_path(triple, deb_dir);
    if (!placed) {
        log.info("未能下载: " + triple.name);
        return;
    }
    // Unpacking into depend provides the headers that Check later adds as the include path
    // depend/usr/include.
    dpkg_x_deb_to_path(*placed, depend_dir);
    const std::string control = dpkg_control_to_path_and_rename(*placed, control_dir);
    log.debug(control);
    // The Depends field is parsed into triples; only those whose name ends in "-dev" are followed,
    // with their version relations.
    const std::vector<DepTriple> depends = get_control_file_info(control, "Depends");
    log.debug(triples_notation(depends));
    for (const DepTriple& depend : depends) {
        if (is_dev_name(depend.name))
            recursive_pull_deb_dependence(depend, deb_dir, depend_dir, control_dir);
    }
}

void BotCheck::dpkg_x_deb_to_path(const std::string& deb, const std::string& target) {
    const shared::ProcessResult result =
        shared::tools::dpkg_extract(deb, target, shared::Trace{&log});
    log.debug(result.out);
    // dpkg-deb's status is not checked here; its output is only logged.
    log.debug(result.err);
}

std::string BotCheck::dpkg_control_to_path_and_rename(const std::string& deb,
                                                      const std::string& control_dir) {
    const shared::ProcessResult result =
        shared::tools::dpkg_deb_control(deb, control_dir, shared::Trace{&log});
    const std::string file_name = base_name(deb);
    // The name runs up to the first dot of the file name: "libfoo-dev_1%3a2.0-1_amd64.deb" gives
    // "control_libfoo-dev_1%3a2".
    const std::string renamed =
        control_dir + "/control_" + file_name.substr(0, file_name.find('.'));
    // The rename below moves the control file away after each package, so this check sees only the
    // file extracted by this call, never one left by an earlier package.
    if (!fileops::entry_exists(control_dir + "/control")) {
        throw shared::AppError("无法提取deb包的控制信息：" + deb + "：" + result.err);
    }
    fileops::rename_entry(control_dir + "/control", renamed);
    log.debug(result.out);
    log.debug(result.err);
    return renamed;
}

}  // namespace ABICheck
