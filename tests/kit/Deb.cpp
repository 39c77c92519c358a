/*
 * Builds Debian packages and binary fixtures for tests. build_deb stages a tree below out_dir,
 * with control file, maintainer scripts, directories, files and symlinks, then compiles the ELF
 * files into it in spec order, opens up directory permissions, and packs it with dpkg-deb.
 * compile_elf drives gcc or g++. write_file, write_truncated and write_random produce plain files.
 * An ELF can link one compiled before it by naming its package path, which build_deb maps to the
 * staged file.
 */
#include "kit/Deb.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "kit/Tool.h"
#include "shared/AppError.h"

namespace fs = std::filesystem;

namespace kit {

namespace {

// Package paths are absolute; inside a staging tree they hang below its root.
fs::path staged(const fs::path& root, const std::string& package_path) {
    // relative_path drops the leading slash, e.g. /usr/lib/x.so below root r gives r/usr/lib/x.so.
    return root / fs::path(package_path).relative_path();
}

std::string control_text(const DebSpec& spec) {
    // Raw control text is used verbatim, ignoring every other control field of the spec.
    if (spec.raw_control) return *spec.raw_control;
    std::string text = "Package: " + spec.package + "\nVersion: " + spec.version +
                       "\nArchitecture: " + spec.architecture + "\nMaintainer: " + spec.maintainer +
                       "\n";
    // Extra fields follow Maintainer in spec order; Description comes last, falling back to
    // "<package> test fixture" when empty.
    for (const auto& [name, value] : spec.fields) text += name + ": " + value + "\n";
    text += "Description: " +
            (spec.description.empty() ? spec.package + " test fixture" : spec.description) + "\n";
    return text;
}

std::string default_file_name(const DebSpec& spec) {
    if (spec.raw_control) return "raw_control.deb";
    std::string version = spec.version;
    // Each epoch colon becomes %3a, e.g. version 1:2.0 of pkg for amd64 gives
    // pkg_1%3a2.0_amd64.deb.
    for (std::size_t at = version.find(':'); at != std::string::npos; at = version.find(':', at)) {
        version.replace(at, 1, "%3a");
    }
    return spec.package + "_" + version + "_" + spec.architecture + ".deb";
}

}  // namespace

void write_file(const std::string& path, const std::string& content, unsigned mode) {
    fs::path target(path);
    if (target.has_parent_path()) fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    // The stream is checked after close so that a failure while flushing is also caught.
    if (!out) throw shared::AppError("kit: cannot write " + path);
    // The mode is set explicitly so the umask does not decide it.
    fs::permissions(target, static_cast<fs::perms>(mode));
}

std::string compile_elf(const Elf& elf, const std::string& output, const std::string& build_dir) {
    fs::create_directories(build_dir);
    // The source is named after the output's file name inside build_dir, e.g. output
    // r/usr/lib/libx.so gives build/libx.so.c, so two outputs with the same file name share one
    // source path.
    std::string stem = (fs::path(build_dir) / fs::path(output).filename()).string();
    std::string source = stem + (elf.cxx ? ".cpp" : ".c");
    write_file(source, elf.source);
    std::vector<std::string> argv = {elf.cxx ? "g++" : "gcc", "-o", output, source};
    argv.insert(argv.end(), elf.flags.begin(), elf.flags.end());
    if (elf.shared) {
        argv.push_back("-shared");
        argv.push_back("-fPIC");
    }
    if (!elf.soname.empty()) argv.push_back("-Wl,-soname," + elf.soname);
    if (!elf.version_script.empty()) {
        write_file(stem + ".map", elf.version_script);
        argv.push_back("-Wl,--version-script=" + stem + ".map");
    }
    if (!elf.rpath.empty()) argv.push_back("-Wl,-rpath," + elf.rpath);
    // Every named library must show up as a dependency, used or not.
    argv.push_back("-Wl,--no-as-needed");
    for (const std::string& dir : elf.lib_dirs) argv.push_back("-L" + dir);
    // `link` entries are file paths: -l: links that exact file, and -rpath-link lets the linker
    // find its own dependencies in the same directory.
    for (const std::string& library : elf.link) {
        fs::path file(library);
        argv.push_back("-L" + file.parent_path().string());
        argv.push_back("-Wl,-rpath-link," + file.parent_path().string());
        argv.push_back("-l:" + file.filename().string());
    }
    for (const std::string& lib : elf.libs) argv.push_back("-l" + lib);
    fs::create_directories(fs::path(output).parent_path());
    run_checked(argv);
    fs::permissions(output, static_cast<fs::perms>(elf.mode));
    return output;
}

std::string build_deb(const DebSpec& spec, const std::string& out_dir) {
    std::string file_name = spec.file_name.empty() ? default_file_name(spec) : spec.file_name;
    fs::path root = fs::path(out_dir) / (file_name + ".root");
    fs::path build = fs::path(out_dir) / (file_name + ".build");
    // The staging root is cleared so files from an earlier build do not enter the package.
    fs::remove_all(root);
    fs::create_directories(root / "DEBIAN");
    write_file((root / "DEBIAN/control").string(), control_text(spec));
    for (const auto& [name, content] : spec.scripts) {
        write_file((root / "DEBIAN" / name).string(), content, 0755);
    }
    for (const std::string& dir : spec.dirs) fs::create_directories(staged(root, dir));
    for (const DebFile& file : spec.files) {
        write_file(staged(root, file.path).string(), file.content, file.mode);
    }
    for (const auto& [path, target] : spec.symlinks) {
        fs::path link = staged(root, path);
        fs::create_directories(link.parent_path());
        fs::create_symlink(target, link);
    }
    std::map<std::string, std::string> built;  // package path -> file in the staging tree
    for (const Elf& elf : spec.elves) {
        Elf resolved = elf;
        for (std::string& library : resolved.link) {
            // A link naming the package path of an ELF built earlier is replaced by its staged
            // file, so order in `elves` matters.
            if (auto it = built.find(library); it != built.end()) library = it->second;
        }
        std::string output = staged(root, elf.path).string();
        built[elf.path] = compile_elf(resolved, output, build.string());
    }
    // dpkg-deb wants DEBIAN between 0755 and 0775; a tight umask would leave it at 0700.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_directory() && !entry.is_symlink()) {
            fs::permissions(entry.path(), static_cast<fs::perms>(0755));
        }
    }
    // The recursive iterator skips the root itself, so it is set apart.
    fs::permissions(root, static_cast<fs::perms>(0755));
    // Checks are disabled for raw control text, which need not pass dpkg-deb's checks.
    return build_deb_from_dir(root.string(), (fs::path(out_dir) / file_name).string(),
                              !spec.raw_control.has_value());
}

std::string build_deb_from_dir(const std::string& root, const std::string& deb_path, bool check) {
    // --root-owner-group makes every entry owned by root, whoever builds the package.
    std::vector<std::string> argv = {"dpkg-deb", "--root-owner-group"};
    if (!check) argv.push_back("--nocheck");
    argv.insert(argv.end(), {"--build", root, deb_path});
    run_checked(argv);
    return deb_path;
}

std::string write_truncated(const std::string& source, const std::string& dest, std::size_t keep) {
    std::ifstream in(source, std::ios::binary);
    std::string bytes(keep, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(keep));
    // The result keeps only the bytes read, so a source shorter than `keep` is copied whole.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    write_file(dest, bytes);
    return dest;
}

std::string write_random(const std::string& dest, std::size_t size, unsigned seed) {
    // A fixed seed gives the same bytes on every run; each byte is the low eight bits of one
    // engine output.
    std::mt19937 engine(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(engine() & 0xff);
    write_file(dest, bytes);
    return dest;
}

}  // namespace kit
