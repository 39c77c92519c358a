#include "gen/Workload.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

#include "kit/Appcheck.h"
#include "kit/Deb.h"
#include "kit/LocalRepo.h"
#include "kit/TempDir.h"
#include "kit/Tool.h"
#include "shared/AppError.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

constexpr const char* kLibDir = "/usr/lib/x86_64-linux-gnu";

// How the target release treats a provider, cycling through the providers so that every
// workload, even the small one, meets each case.
enum class Target {
    same,    // the host's version
    older,   // an older version: C libraries lack the newer symbol version node and its
             // functions; C++ libraries lack some functions and changed the parameters of others
    split,   // the library moved into "<provider>-core", a first-level dependency
    missing  // no such package; a renamed "<provider>t64" holds the library
};

Target target_of(int provider) {
    static const Target cycle[] = {Target::same, Target::older, Target::split, Target::missing,
                                   Target::older};
    return cycle[provider % 5];
}

struct ProviderLib {
    int provider = 0;
    int index = 0;
    bool cxx = false;
    std::string stem;       // "bl3_0": symbol prefix (C) or namespace (C++)
    std::string soname;     // "libbl3_0.so.1"
    std::string package;    // "libbl3"
    std::string host_file;  // built library, linked into the programs
};

std::string provider_package(const WorkloadShape& shape, int provider) {
    return "lib" + shape.prefix + std::to_string(provider);
}

// The functions a provider library defines: all of them on the host, fewer or changed ones
// in an older target version.
std::string provider_source(const ProviderLib& lib, int functions, bool older) {
    std::string text;
    int kept = older ? functions * 3 / 4 : functions;
    if (!lib.cxx) {
        for (int k = 0; k < kept; ++k) {
            text += "int " + lib.stem + "_f" + std::to_string(k) + "(int x) { return x + " +
                    std::to_string(k) + "; }\n";
        }
        return text;
    }
    text += "namespace " + lib.stem + " {\n";
    for (int k = 0; k < functions; ++k) {
        std::string n = std::to_string(k);
        bool changed = older && k >= kept && k < kept + (functions - kept) / 2;
        if (k < kept) {
            text += "int f" + n + "(int x) { return x + " + n + "; }\n";
        } else if (changed) {
            text += "int f" + n + "(long x) { return static_cast<int>(x) + " + n + "; }\n";
        }
        if (k < kept) text += "int g" + n + "(const char* s, int x) { return s[0] + x; }\n";
    }
    text += "}\n";
    return text;
}

// C libraries version their symbols; the host build has a newer node that an older target
// build lacks, so programs that use it require a version the target does not define.
std::string version_script(const ProviderLib& lib, int functions, bool older) {
    int base = functions * 3 / 4;
    std::string upper = lib.stem;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string text = upper + "_1.0 {\n  global:\n";
    for (int k = 0; k < base; ++k) text += "    " + lib.stem + "_f" + std::to_string(k) + ";\n";
    text += "  local: *;\n};\n";
    if (older) return text;
    text += upper + "_1.1 {\n  global:\n";
    for (int k = base; k < functions; ++k) {
        text += "    " + lib.stem + "_f" + std::to_string(k) + ";\n";
    }
    text += "} " + upper + "_1.0;\n";
    return text;
}

kit::Elf provider_elf(const ProviderLib& lib, int functions, bool older) {
    kit::Elf elf;
    elf.path = std::string(kLibDir) + "/" + lib.soname;
    elf.source = provider_source(lib, functions, older);
    elf.cxx = lib.cxx;
    elf.shared = true;
    elf.soname = lib.soname;
    if (!lib.cxx) elf.version_script = version_script(lib, functions, older);
    elf.flags = {"-O1"};
    return elf;
}

// A program (or a library of the package) that calls every function of the provider
// libraries it loads, a few C library functions, and for C++ the runtime's allocation and
// exception entry points.
std::string consumer_source(const std::vector<const ProviderLib*>& libs, int functions, bool cxx,
                            const std::string& own_call, bool is_program, int serial) {
    std::string c_linkage = cxx ? "extern \"C\" " : "";
    std::string decls;
    std::string calls;
    for (const ProviderLib* lib : libs) {
        if (lib->cxx) {
            decls += "namespace " + lib->stem + " {\n";
            for (int k = 0; k < functions; ++k) {
                std::string n = std::to_string(k);
                decls += "int f" + n + "(int);\n";
                calls += "  s += " + lib->stem + "::f" + n + "(s);\n";
                if (k % 4 == 0) {
                    decls += "int g" + n + "(const char*, int);\n";
                    calls += "  s += " + lib->stem + "::g" + n + "(\"x\", s);\n";
                }
            }
            decls += "}\n";
        } else {
            for (int k = 0; k < functions; ++k) {
                std::string name = lib->stem + "_f" + std::to_string(k);
                decls += c_linkage + "int " + name + "(int);\n";
                calls += "  s += " + name + "(s);\n";
            }
        }
    }
    if (!own_call.empty()) {
        decls += c_linkage + "int " + own_call + "(int);\n";
        calls += "  s += " + own_call + "(s);\n";
    }
    std::string text = cxx ? "#include <cstdio>\n#include <cstring>\n#include <cstdlib>\n"
                           : "#include <stdio.h>\n#include <string.h>\n#include <stdlib.h>\n";
    text += decls;
    text +=
        is_program
            ? "int main(int argc, char** argv) {\n  (void)argc;\n  const char* name = argv[0];\n"
            : c_linkage + "int app_entry" + std::to_string(serial) +
                  "(int x) {\n  const char* name = \"lib\";\n";
    text += "  int s = (int)strlen(name) + " + std::to_string(serial) + ";\n" + calls;
    text += "  char* buffer = (char*)malloc(64);\n  snprintf(buffer, 64, \"%d\", s);\n";
    text += "  s += atoi(buffer);\n  free(buffer);\n";
    if (cxx) {
        text +=
            "  int* block = new int[16];\n  block[0] = s;\n  s = block[0];\n  delete[] block;\n";
        text += "  if (s == -12345) throw s;\n";
    }
    text += is_program ? "  return s & 1;\n}\n" : "  return s & x;\n}\n";
    return text;
}

std::string write_lines(const std::string& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    kit::write_file(path, text);
    return path;
}

// The host's own build of a system package, rebuilt from its installed files, so that the
// target repository holds real C and C++ runtime libraries without any download.
std::string repack_host_package(const std::string& name, const std::string& out_dir) {
    std::string version = kit::run_checked({"dpkg-query", "-W", "-f=${Version}", name});
    fs::path root = fs::path(out_dir) / (name + ".repack");
    fs::remove_all(root);
    fs::create_directories(root / "DEBIAN");
    std::string listing = kit::run_checked({"dpkg-query", "-L", name});
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        fs::path file = listing.substr(start, end - start);
        start = end + 1;
        // Directories, also links to them such as /lib64 on a merged-/usr host, come with
        // the files inside them.
        if (file.empty() || file == "/." || fs::is_directory(file)) continue;
        if (!fs::exists(fs::symlink_status(file))) continue;
        fs::path staged = root / file.relative_path();
        fs::create_directories(staged.parent_path());
        fs::copy(file, staged,
                 fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing);
    }
    kit::write_file((root / "DEBIAN/control").string(),
                    "Package: " + name + "\nVersion: " + version +
                        "\nArchitecture: amd64\nMaintainer: Bench <bench@localhost>\n"
                        "Description: " +
                        name + " rebuilt from the host\n");
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_directory() && !entry.is_symlink()) {
            fs::permissions(entry.path(), static_cast<fs::perms>(0755));
        }
    }
    std::string file_version = version;
    for (std::size_t at = file_version.find(':'); at != std::string::npos;
         at = file_version.find(':')) {
        file_version.replace(at, 1, "%3a");
    }
    std::string deb = (fs::path(out_dir) / (name + "_" + file_version + "_amd64.deb")).string();
    kit::run_checked(
        {"dpkg-deb", "--root-owner-group", "-Zgzip", "-z1", "--build", root.string(), deb});
    fs::remove_all(root);
    return deb;
}

}  // namespace

WorkloadShape shape_named(const std::string& name) {
    // Provider libraries: C and C++ alternate. Programs: half C (loading C providers only),
    // half C++ (loading any).
    if (name == "large") return {"large", "bl", 150, 50, 5000, 40, 1, 40, 4};
    if (name == "small") return {"small", "bs", 15, 5, 500, 4, 1, 40, 4};
    if (name == "dep") return {"dep", "bd", 50, 0, 60, 10, 3, 20, 3};
    throw shared::AppError("unknown workload: " + name + " (known: large, small, dep)");
}

Workload build_workload(const WorkloadShape& shape, const std::string& out_dir) {
    Workload work;
    work.dir = fs::absolute(fs::path(out_dir) / shape.name).string();
    fs::remove_all(work.dir);
    fs::create_directories(work.dir);
    std::string host_dir = work.dir + "/host";
    std::string target_dir = work.dir + "/target";
    std::string build_dir = work.dir + "/build";
    work.package = "benchapp-" + shape.name;

    // Providers: the host build of each, and what the target repository holds instead.
    std::vector<ProviderLib> libs;
    std::vector<std::string> target_debs;
    for (int p = 0; p < shape.providers; ++p) {
        std::string package = provider_package(shape, p);
        Target target = target_of(p);
        kit::DebSpec host;
        host.package = package;
        host.version = "1.1";
        host.fields = {{"Source", "bench" + shape.prefix}};
        std::vector<ProviderLib> mine;
        for (int j = 0; j < shape.libs_per_provider; ++j) {
            ProviderLib lib;
            lib.provider = p;
            lib.index = j;
            lib.cxx = (p % 2) == 1;
            lib.stem = shape.prefix + std::to_string(p) + "_" + std::to_string(j);
            lib.soname = "lib" + lib.stem + ".so.1";
            lib.package = package;
            mine.push_back(lib);
            host.elves.push_back(provider_elf(lib, shape.functions, false));
        }
        std::string host_deb = kit::build_deb(host, host_dir);
        work.host_debs.push_back(host_deb);
        // One directory of all host builds, so that the linker finds the providers of the
        // package's own libraries when it links a program against them.
        for (ProviderLib& lib : mine) {
            lib.host_file = work.dir + "/hostlibs/" + lib.soname;
            fs::create_directories(work.dir + "/hostlibs");
            fs::copy_file(host_deb + ".root" + kLibDir + "/" + lib.soname, lib.host_file);
            libs.push_back(lib);
        }

        kit::DebSpec tgt = host;
        tgt.elves.clear();
        bool older = target == Target::older;
        if (older) tgt.version = "1.0";
        for (const ProviderLib& lib : mine) {
            tgt.elves.push_back(provider_elf(lib, shape.functions, older));
        }
        if (target == Target::split) {
            kit::DebSpec core = tgt;
            core.package = package + "-core";
            core.elves = {tgt.elves.front()};
            tgt.elves.erase(tgt.elves.begin());
            tgt.fields.push_back({"Depends", core.package + " (= 1.1), libc6"});
            target_debs.push_back(kit::build_deb(core, target_dir));
        }
        if (target == Target::missing) {
            tgt.package = package + "t64";
            tgt.fields.push_back({"Replaces", package});
        }
        target_debs.push_back(kit::build_deb(tgt, target_dir));
    }
    for (const char* system : {"libc6", "libstdc++6", "libgcc-s1"}) {
        target_debs.push_back(repack_host_package(system, target_dir));
    }

    // The application: its own libraries first (they load providers too), then programs that
    // each load a few providers and one of the package's libraries.
    kit::DebSpec app;
    app.package = work.package;
    app.version = "2.0";
    std::string own_dir = "/usr/lib/" + work.package;
    std::vector<const ProviderLib*> c_libs;
    std::vector<const ProviderLib*> all_libs;
    for (const ProviderLib& lib : libs) {
        all_libs.push_back(&lib);
        if (!lib.cxx) c_libs.push_back(&lib);
    }
    auto pick = [&](bool cxx, int serial, int count) {
        const std::vector<const ProviderLib*>& pool = cxx ? all_libs : c_libs;
        std::vector<const ProviderLib*> chosen;
        for (int m = 0;
             chosen.size() < static_cast<std::size_t>(count) && m < static_cast<int>(pool.size());
             ++m) {
            const ProviderLib* lib = pool[(serial * 7 + m * 3) % pool.size()];
            if (std::find(chosen.begin(), chosen.end(), lib) == chosen.end()) chosen.push_back(lib);
        }
        return chosen;
    };
    auto add_links = [&](kit::Elf& elf, const std::vector<const ProviderLib*>& chosen) {
        for (const ProviderLib* lib : chosen) elf.link.push_back(lib->host_file);
        elf.flags.push_back("-Wl,-rpath-link," + work.dir + "/hostlibs");
    };
    for (int k = 0; k < shape.own_libs; ++k) {
        kit::Elf elf;
        elf.cxx = (k % 2) == 1;
        elf.shared = true;
        elf.path = own_dir + "/libapp" + std::to_string(k) + ".so";
        elf.soname = "libapp" + std::to_string(k) + ".so";
        auto chosen = pick(elf.cxx, k + 1000, 2);
        elf.source = consumer_source(chosen, shape.functions, elf.cxx, "", false, k);
        add_links(elf, chosen);
        app.elves.push_back(elf);
    }
    for (int k = 0; k < shape.programs; ++k) {
        kit::Elf elf;
        elf.cxx = (k % 2) == 1;
        elf.path = "/usr/bin/" + shape.prefix + "prog" + std::to_string(k);
        auto chosen = pick(elf.cxx, k, shape.links_per_program);
        std::string own_call;
        if (shape.own_libs > 0) {
            int own = k % shape.own_libs;
            own_call = "app_entry" + std::to_string(own);
            elf.link.push_back(own_dir + "/libapp" + std::to_string(own) + ".so");
            elf.rpath = own_dir;
        }
        elf.source = consumer_source(chosen, shape.functions, elf.cxx, own_call, true, k);
        elf.flags = {"-O1"};
        add_links(elf, chosen);
        app.elves.push_back(elf);
    }

    // Declared dependencies: the providers by name, except the renamed ones (which the package
    // loads without declaring them), one in ten of the older ones with a version the target
    // lacks, and the C and C++ runtimes.
    std::string depends = "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1";
    for (int p = 0; p < shape.providers; ++p) {
        if (target_of(p) == Target::missing) continue;
        std::string rule = (p % 10 == 9) ? " (>= 1.1)" : "";
        depends += ", " + provider_package(shape, p) + rule;
    }
    app.fields = {{"Depends", depends}, {"Section", "utils"}};
    app.scripts = {{"postinst", "#!/bin/sh\nset -e\n# configure\nexit 0\n"}};

    // Data files fill the package up to its size; a few desktop and service files among them.
    int members = shape.programs + shape.own_libs + 2;
    app.files.push_back({"/usr/share/applications/" + work.package + ".desktop",
                         "[Desktop Entry]\nName=" + work.package + "\nExec=/usr/bin/" +
                             shape.prefix + "prog0\nType=Application\n"});
    app.files.push_back(
        {"/lib/systemd/system/" + work.package + ".service",
         "[Unit]\nDescription=bench\n[Service]\nExecStart=/usr/bin/" + shape.prefix + "prog0\n"});
    for (int k = 0; members < shape.files; ++k, ++members) {
        std::string dir = "/usr/share/" + work.package + "/data" + std::to_string(k / 100);
        switch (k % 10) {
            case 0:
                app.files.push_back({dir + "/run" + std::to_string(k) + ".sh",
                                     "#!/bin/sh\necho " + std::to_string(k) + "\n", 0755});
                break;
            case 1:
                app.files.push_back({dir + "/blob" + std::to_string(k) + ".bin",
                                     std::string(64 + k % 200, static_cast<char>(k % 251)) +
                                         std::string("\x7f\x01\x02", 3)});
                break;
            default:
                app.files.push_back({dir + "/note" + std::to_string(k) + ".txt",
                                     "note " + std::to_string(k) + " of the benchmark\n"});
        }
    }
    work.app_deb = kit::build_deb(app, work.dir + "/app");

    kit::LocalRepo repo(work.dir + "/repo", target_debs);
    work.repo_dir = repo.dir();
    work.conf_root = work.dir + "/conf/symdiff";
    kit::write_conf_list(work.conf_root, "norvix-b.list", repo.source_line());

    std::vector<std::string> manifest = {"package " + work.package, "app " + work.app_deb,
                                         "conf " + work.conf_root, "repo " + work.repo_dir};
    for (const std::string& deb : work.host_debs) manifest.push_back("host " + deb);
    write_lines(work.dir + "/manifest", manifest);
    return work;
}

std::string build_abi_pair(const std::string& out_dir, int functions) {
    std::string dir = fs::absolute(fs::path(out_dir) / "abi").string();
    fs::remove_all(dir);
    for (const char* version : {"old", "new"}) {
        bool newer = std::string(version) == "new";
        std::string header = "#pragma once\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n";
        header += "struct benchabi_rec { int id; long size;" +
                  std::string(newer ? " int extra;" : "") + " };\n";
        std::string source = "#include \"benchabi.h\"\n";
        for (int k = 0; k < functions; ++k) {
            std::string n = std::to_string(k);
            // The new version removes every 50th function and widens a parameter of every
            // 40th; it adds a few functions at the end.
            if (newer && k % 50 == 49) continue;
            std::string param = (newer && k % 40 == 39) ? "long long" : "int";
            header += "int benchabi_f" + n + "(" + param + " x, struct benchabi_rec* r);\n";
            source += "int benchabi_f" + n + "(" + param +
                      " x, struct benchabi_rec* r) { return (int)x + r->id + " + n + "; }\n";
        }
        if (newer) {
            for (int k = 0; k < 5; ++k) {
                header += "int benchabi_added" + std::to_string(k) + "(int x);\n";
                source += "int benchabi_added" + std::to_string(k) + "(int x) { return x; }\n";
            }
        }
        header += "#ifdef __cplusplus\n}\n#endif\n";
        kit::DebSpec spec;
        spec.package = "libbenchabi1";
        spec.version = newer ? "1.1-1" : "1.0-1";
        spec.fields = {{"Source", "benchabi"}};
        spec.files.push_back({"/usr/include/benchabi.h", header});
        kit::Elf elf;
        elf.path = std::string(kLibDir) + "/libbenchabi.so.1";
        elf.source = source;
        elf.shared = true;
        elf.soname = "libbenchabi.so.1";
        elf.flags = {"-g", "-Og", "-I" + dir + "/" + version + "-include"};
        kit::write_file(dir + "/" + version + "-include/benchabi.h", header);
        spec.elves.push_back(elf);
        spec.symlinks = {{std::string(kLibDir) + "/libbenchabi.so", "libbenchabi.so.1"}};
        std::string build = dir + "/" + version + "-build";
        std::string deb = kit::build_deb(spec, build);
        fs::create_directories(dir + "/" + version);
        fs::copy_file(deb, dir + "/" + version + "/" + fs::path(deb).filename().string());
    }
    return dir;
}

}  // namespace bench
