#include "shared/AptPkg.h"

#include <apt-pkg/cachefile.h>
#include <apt-pkg/configuration.h>
#include <apt-pkg/deblistparser.h>
#include <apt-pkg/error.h>
#include <apt-pkg/fileutl.h>
#include <apt-pkg/init.h>
#include <apt-pkg/pkgcache.h>
#include <apt-pkg/pkgsystem.h>
#include <apt-pkg/tagfile.h>
#include <apt-pkg/version.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "shared/AppError.h"

namespace shared::aptpkg {
namespace {

/// Empties apt's global error stack. Errors become one AppError (apt's texts, one a line);
/// warnings and notices are dropped so they cannot surface in a later, unrelated call.
void drain_errors() {
    std::string errors;
    while (!_error->empty(GlobalError::DEBUG)) {
        std::string text;
        if (_error->PopMessage(text)) {
            if (!errors.empty()) errors += '\n';
            errors += text;
        }
    }
    _error->Discard();
    if (!errors.empty()) throw AppError(errors);
}

/// Like drain_errors, for a call that reported failure: an AppError follows even when apt left
/// no text behind.
[[noreturn]] void fail(const std::string& fallback) {
    drain_errors();
    throw AppError(fallback);
}

void init() {
    static std::once_flag once;
    // call_once leaves the flag unset when the initialisation throws, so a later call retries.
    std::call_once(once, [] {
        if (!pkgInitConfig(*_config) || !pkgInitSystem(*_config, _system))
            fail("Cannot initialise the package library");
        drain_errors();
    });
}

std::optional<std::string> current_version(const pkgCache::PkgIterator& pkg) {
    if (pkg.end() || pkg->CurrentVer == 0) return std::nullopt;
    return std::string(pkg.CurrentVer().VerStr());
}

}  // namespace

int compare_versions(const std::string& a, const std::string& b) {
    init();
    int result = _system->VS->CmpVersion(a, b);
    drain_errors();
    return result;
}

struct HostCache::Impl {
    pkgCacheFile file;
};

HostCache::HostCache() : impl_(nullptr) {
    init();
    auto impl = std::make_unique<Impl>();
    // Without the lock, and built in memory when the on-disk cache cannot be written, so an
    // ordinary user can read it while apt or dpkg runs.
    if (!impl->file.BuildCaches(nullptr, false) || impl->file.GetPkgCache() == nullptr)
        fail("Cannot open the package cache");
    drain_errors();
    impl_ = impl.release();
}

HostCache::~HostCache() { delete impl_; }

std::optional<std::string> HostCache::installed_version(const std::string& name) const {
    pkgCache& cache = *impl_->file.GetPkgCache();
    std::optional<std::string> version;
    if (name.find(':') != std::string::npos) {
        version = current_version(cache.FindPkg(name));
    } else {
        pkgCache::GrpIterator group = cache.FindGrp(name);
        if (!group.end()) {
            version = current_version(group.FindPkg("native"));
            for (pkgCache::PkgIterator pkg = group.PackageList(); !version && !pkg.end();
                 pkg = group.NextPkg(pkg))
                version = current_version(pkg);
        }
    }
    drain_errors();
    return version;
}

namespace {

/// What identifies one state of dpkg's status file: building the cache costs about a second
/// of CPU where apt keeps no cache on disk, so it is built again only when this changes.
struct StatusStamp {
    bool exists = false;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t inode = 0;
    bool operator==(const StatusStamp&) const = default;
};

StatusStamp status_stamp() {
    init();
    StatusStamp stamp;
    struct stat info {};
    if (::stat(_config->FindFile("Dir::State::status").c_str(), &info) == 0) {
        stamp.exists = true;
        stamp.size = info.st_size;
        stamp.mtime_ns = std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
        stamp.inode = info.st_ino;
    }
    return stamp;
}

}  // namespace

const HostCache& host_cache() {
    static std::unique_ptr<HostCache> cache;
    static StatusStamp opened_at;
    const StatusStamp now = status_stamp();
    if (!cache || !(now == opened_at)) {
        cache.reset();
        cache = std::make_unique<HostCache>();
        opened_at = now;
    }
    return *cache;
}

std::optional<std::string> installed_version(const std::string& name) {
    return host_cache().installed_version(name);
}

std::vector<Paragraph> read_tag_file(const std::string& path) {
    init();
    FileFd fd;
    if (!fd.Open(path, FileFd::ReadOnly)) fail("Cannot open " + path);
    // Source control files may carry comment lines; apt's own readers of them allow these.
    pkgTagFile tags(&fd, pkgTagFile::SUPPORT_COMMENTS);
    drain_errors();

    std::vector<Paragraph> paragraphs;
    pkgTagSection section;
    while (tags.Step(section)) {
        Paragraph paragraph;
        for (unsigned int i = 0; i < section.Count(); ++i) {
            const char* start = nullptr;
            const char* stop = nullptr;
            section.Get(start, stop, i);
            std::string name(start, std::find(start, stop, ':'));
            // A repeated field is shown once, with the value apt keeps for it (the last).
            bool seen = std::any_of(paragraph.begin(), paragraph.end(),
                                    [&](const auto& field) { return field.first == name; });
            if (!seen) paragraph.emplace_back(name, section.FindS(name));
        }
        paragraphs.push_back(std::move(paragraph));
    }
    drain_errors();
    return paragraphs;
}

namespace {

/// Whether every "(", "[" and "<" list of a dependency value is closed. apt's parser reads past
/// the end of the value on an unclosed restriction list ("a <!x"), so such a value never
/// reaches it. A "<" inside parentheses is a version relation.
bool lists_closed(const std::string& value) {
    char closing = 0;
    for (const char c : value) {
        if (closing != 0) {
            if (c == closing) closing = 0;
        } else if (c == '(') {
            closing = ')';
        } else if (c == '[') {
            closing = ']';
        } else if (c == '<') {
            closing = '>';
        }
    }
    return closing == 0;
}

}  // namespace

std::vector<std::vector<DepEntry>> parse_src_depends(const std::string& value) {
    init();
    if (!lists_closed(value)) fail("Problem parsing dependency: " + value);
    const std::string arch = _config->Find("APT::Architecture");
    std::vector<std::vector<DepEntry>> groups;
    std::vector<DepEntry> group;
    const char* start = value.data();
    const char* const stop = start + value.size();
    while (start != stop) {
        std::string name;
        std::string version;
        unsigned int op = 0;
        // apt's parser throws std::length_error on some unterminated architecture lists that
        // run across a line break ("a [\n b"); that is one more value it cannot parse.
        try {
            start =
                debListParser::ParseDepends(start, stop, name, version, op, true, true, true, arch);
        } catch (const std::exception&) {
            start = nullptr;
        }
        if (start == nullptr) fail("Problem parsing dependency: " + value);
        // An entry restricted to other architectures or build profiles comes back nameless.
        if (!name.empty())
            group.push_back(DepEntry{name, version, pkgCache::CompTypeDeb(op & 0x0F)});
        if ((op & pkgCache::Dep::Or) != pkgCache::Dep::Or) {
            if (!group.empty()) groups.push_back(std::move(group));
            group.clear();
        }
    }
    if (!group.empty()) groups.push_back(std::move(group));
    drain_errors();
    return groups;
}

}  // namespace shared::aptpkg
