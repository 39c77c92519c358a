#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shared/Value.h"

namespace java_check {

using shared::Value;

/// The header of a class file: the Java release it needs (major version - 44) and whether
/// it was built with preview features, which tie it to exactly that release.
struct ClassVersion {
    int need = 0;
    bool preview = false;
};

/// Reads the class file header of `path`; nothing when the file is not a class file.
std::optional<ClassVersion> read_class_version(const std::string& path);

/// The processor of an ELF file ("x86-64", "AArch64", ...); nothing when it is no ELF file.
std::optional<std::string> elf_machine(const std::string& path);

/// Whether a file name names a shared library (libfoo.so, libfoo.so.1).
bool is_shared_library_name(const std::string& name);

/// Whether a jar manifest text declares "Multi-Release: true" (name and value in any case).
bool manifest_is_multi_release(const std::string& manifest);

/// Classes needing a newer Java than the target, counted per needed release, with a few
/// example names; one per container (a jar, or the package's loose class files).
class VersionTally {
  public:
    void add(const std::string& name, const ClassVersion& version);
    bool empty() const { return by_need_.empty(); }
    /// One node: `title` names the container and the count, `info` one line per release.
    Value node(const std::string& container) const;

  private:
    struct Group {
        int count = 0;
        std::vector<std::string> examples;
    };
    std::map<std::pair<int, bool>, Group> by_need_;
};

/// What jdeps -jdkinternals reports: the dependency lines under the name of the archive whose
/// section holds them, and the suggested replacements, whitespace runs collapsed.
struct JdepsReport {
    std::map<std::string, std::vector<std::string>> uses;
    std::vector<std::string> replacements;
};
JdepsReport jdeps_findings(const std::string& output);

/// Runs the whole check of an unpacked package tree `root` (scratch space under `work`)
/// for the target release `java_version`: the list of finding nodes.
Value scan_package(const std::string& root, const std::string& work, int java_version);

}  // namespace java_check
