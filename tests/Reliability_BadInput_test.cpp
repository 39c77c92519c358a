// Bad input through the built front end, as a user gives it: every case ends with its exact
// message and status, never with a signal, leaves no unpack directory behind, writes nothing
// outside the unpack directory, and leaves the host's apt and dpkg state as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "Reliability.h"
#include "kit/Deb.h"
#include "kit/LocalRepo.h"
#include "kit/Tool.h"

namespace fs = std::filesystem;

namespace {

/// The last `lines` lines of `text`, without the final line feed.
std::string last_lines(const std::string& text, std::size_t lines) {
    // Trailing line feeds are dropped first, so "a\nb\n\n" counts as the two lines a and b.
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    auto at = trimmed.size();
    for (std::size_t i = 0; i < lines && at != std::string::npos; ++i)
        at = at == 0 ? std::string::npos : trimmed.rfind('\n', at - 1);
    return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

/// A .deb made by hand: ar members debian-binary, control.tar.gz and data.tar.gz, the data
/// archive built by tar from `data_dir` with `tar_args` (so member names can be anything).
std::string hand_made_deb(const std::string& dir, const std::string& name,
                          const std::string& data_dir, const std::vector<std::string>& tar_args) {
    const std::string work = dir + "/" + name + ".parts";
    kit::write_file(work + "/control/control",
                    "Package: " + name +
                        "\nVersion: 1.0\nArchitecture: amd64\nMaintainer: x <x@y>\n"
                        "Description: hand-made\n");
    kit::write_file(work + "/debian-binary", "2.0\n");
    kit::run_checked(
        {"tar", "-czf", work + "/control.tar.gz", "-C", work + "/control", "./control"});
    // -P keeps leading slashes and ".." in member names as given. tar_args comes after it and may
    // add --transform or -C, so any name can be stored.
    std::vector<std::string> tar = {"tar", "-czf", work + "/data.tar.gz", "-C", data_dir, "-P"};
    tar.insert(tar.end(), tar_args.begin(), tar_args.end());
    kit::run_checked(tar);
    const std::string deb = dir + "/" + name + ".deb";
    // ar runs inside the work directory, so the members are stored under their bare names, in the
    // order debian-binary, control, data.
    kit::run_checked({"ar", "rc", deb, "debian-binary", "control.tar.gz", "data.tar.gz"}, work);
    return deb;
}

// The control text goes into the package exactly as given, so required fields can be missing or
// invalid.
std::string raw_control_deb(const std::string& dir, const std::string& file,
                            const std::string& control) {
    kit::DebSpec spec;
    spec.package = "rly-raw";
    spec.raw_control = control;
    spec.files = {{"/usr/share/doc/rly-raw/README", "x\n"}};
    spec.file_name = file;
    return kit::build_deb(spec, dir);
}

struct Case {
    std::string name;
    // The arguments are produced only when run_table reaches the case, so a case can change files
    // on disk just before its own run.
    std::function<std::vector<std::string>()> args;
    int status;
    // Compared with as many trailing lines of standard error as the message itself holds.
    std::string message;  // the end of standard error
};

class BadInput : public ::testing::Test {
  protected:
    // Every case here runs as root; skipping before anything is built leaves nothing to clean up.
    void SetUp() override {
        if (!kit::is_root())
            GTEST_SKIP() << "needs root: runs without a sudo password and compares dpkg's state";
        kit::DebSpec spec;
        spec.package = "rly-plain";
        spec.files = {{"/usr/share/doc/rly-plain/README", "x\n"}};
        // A valid package for the cases whose fault lies elsewhere.
        good = kit::build_deb(spec, dir / "debs");
        fs::create_directories(dir / "work");
    }

    void run_table(const std::vector<Case>& cases, const std::map<std::string, std::string>& env) {
        kit::HostLock quiet_host;
        // The host state is taken once for the whole table and compared after the last case.
        // Unpack directories are checked after each run, against the set found before the first
        // one.
        const rely::HostState before = rely::host_state();
        const auto unpack_before = rely::unpack_dirs();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const kit::RunResult result = kit::run_appcheck(c.args(), "", dir / "work", env);
            EXPECT_EQ(result.status, c.status) << result.err;
            // The line count is the message's newline count plus one. Example: "Problem parsing
            // dependency: a [\n b" has one newline, so the last two lines of standard error are
            // compared.
            EXPECT_EQ(
                last_lines(result.err, std::count(c.message.begin(), c.message.end(), '\n') + 1),
                c.message);
            // A status of 128 or more is taken to mean the run was ended by a signal.
            EXPECT_LT(result.status, 128) << "ended by a signal";
            EXPECT_EQ(rely::unpack_dirs(), unpack_before) << "an unpack directory was left behind";
        }
        EXPECT_TRUE(rely::host_state() == before) << "the host's apt lists or dpkg status changed";
    }

    kit::TempDir dir{"appcheck-rely-input"};
    std::string good;
};

TEST_F(BadInput, OptionErrorsEndWithStatusTwo) {
    // Wraps a fixed argument list in a function that returns it unchanged.
    const auto args = [](std::vector<std::string> a) { return [a] { return a; }; };
    // The environment is empty: every case here must fail during option parsing.
    run_table(
        {
            {"unknown option", args({"--bogus"}), 2,
             "appcheck_main: error: unrecognized arguments: --bogus"},
            {"missing value", args({"-p"}), 2,
             "appcheck_main: error: argument -p/--package: expected one argument"},
            {"target outside the choices", args({"-os-to-check", "norvix-z"}), 2,
             "appcheck_main: error: argument -os-to-check: invalid choice: 'norvix-z' (choose from "
             "'norvix-a', "
             "'norvix-b', 'norvix-b-u1', 'norvix-b-u1-w', 'norvix-b-u1-h')"},
            {"architecture outside the choices", args({"-arch-to-check", "mips"}), 2,
             "appcheck_main: error: argument -arch-to-check: invalid choice: 'mips' (choose from "
             "'amd64', 'arm64')"},
            {"level outside the choices", args({"-l", "trace"}), 2,
             "appcheck_main: error: argument -l/--level: invalid choice: 'trace' (choose from "
             "'debug', 'info')"},
            {"java version not whole", args({"--java-jdk", "9.5"}), 2,
             "appcheck_main: error: argument --java-jdk: invalid int value: '9.5'"},
        },
        {});
}

TEST_F(BadInput, PackageFilesThatAreNotPackages) {
    const std::string d = dir.str();
    // Members that reach out of the unpack directory; the marker directory must stay empty.
    const std::string outside = dir / "outside";
    fs::create_directories(outside);
    kit::write_file(d + "/tree/ok/file", "x\n");
    // Gives tar a real file to archive under the literal member name "./up/../escaped".
    kit::write_file(d + "/tree/up/../escaped", "x\n");
    // The "exit" link points at the marker directory; the link case stores it as a member and then
    // stores a payload renamed to sit under it.
    fs::create_directory_symlink(outside, d + "/tree/exit");
    kit::write_file(d + "/exit-payload/pwned", "x\n");

    // The options of a full check without -os-runable, applied to any package path.
    const auto plain = [this](const std::string& deb) {
        return [deb] {
            return std::vector<std::string>{
                "-p", deb, "-os-to-check", "norvix-b", "-arch-to-check", "amd64", "-S"};
        };
    };
    const std::string not_found = d + "/none.deb";
    const std::string cannot_list = "获取deb文件列表失败，请确定deb文件正常";
    const std::string cannot_unpack = "解压deb文件列表失败，请确定deb文件正常";
    const std::string bad_name = "软件包名称或版本不能用作目录名: ";
    // A zero-byte file, so listing fails on the very first read.
    kit::write_file(d + "/empty.deb", "");
    std::vector<Case> cases = {
        {"no -p",
         [] {
             return std::vector<std::string>{"-os-to-check", "norvix-b", "-S"};
         },
         1, "未指定软件包文件(-p)"},
        {"missing file", plain(not_found), 1, "软件包文件不存在或不可读: " + not_found},
        {"a directory", plain(d), 1, "软件包文件不存在或不可读: " + d},
        {"empty file", plain(d + "/empty.deb"), 1, cannot_list},
        {"random bytes", plain(kit::write_random(d + "/random.deb", 4096, 7)), 1, cannot_list},
        {"truncated package",
         plain(kit::write_truncated(good, d + "/truncated.deb", fs::file_size(good) / 2)), 1,
         cannot_list},
        {"no -os-to-check",
         [this] {
             return std::vector<std::string>{"-p", good, "-S"};
         },
         1, "未指定目标系统(-os-to-check)"},
        {"no Package field",
         plain(raw_control_deb(d, "nopkg.deb", "Version: 1.0\nArchitecture: amd64\n")), 1,
         bad_name},
        {"no Version field",
         plain(raw_control_deb(d, "nover.deb", "Package: rly-raw\nArchitecture: amd64\n")), 1,
         bad_name},
        {"name with a slash",
         plain(raw_control_deb(d, "slash.deb", "Package: a/b\nVersion: 1.0\n")), 1,
         bad_name + "a/b"},
        {"version ..", plain(raw_control_deb(d, "dots.deb", "Package: rly-raw\nVersion: ..\n")), 1,
         bad_name + ".."},
        // tar takes the leading "/" off, so the member lands inside the unpack directory and the
        // run goes on to the (unreachable) target repository.
        {"absolute member path",
         plain(hand_made_deb(d, "rly-abs", d,
                             {"--transform=s,^.*/tree/ok/file,/" + outside.substr(1) + "/abs,",
                              d + "/tree/ok/file"})),
         1, "更新软件源失败，请检查源地址是否正确"},
        {"control not UTF-8",
         plain(raw_control_deb(d, "latin1.deb", "Package: rly-\xe9t\xe9\nVersion: 1.0\n")), 1,
         "更新软件源失败，请检查源地址是否正确"},
        {"member with ..", plain(hand_made_deb(d, "rly-dotdot", d + "/tree", {"./up/../escaped"})),
         1, cannot_unpack},
        {"member through a link out of the tree",
         plain(hand_made_deb(
             d, "rly-link", d + "/tree",
             {"./exit", "--transform=s,^exit-payload,exit,", "-C", d, "exit-payload/pwned"})),
         1, cannot_unpack},
    };
    // The source lists exist, so each case fails at the package itself.
    kit::write_conf_list(d + "/conf/symdiff", "norvix-b.list",
                         "deb [trusted=yes] file:" + d + "/none ./\n", "amd64");
    // Every case shares one configuration root, whose list names a repository directory that does
    // not exist.
    run_table(cases, {{"APPCHECK_CONF_ROOT", d + "/conf/symdiff"}});
    EXPECT_TRUE(fs::is_empty(outside)) << "a member was written through a link out of the tree";
}

TEST_F(BadInput, SourceListsAndAbiInputs) {
    const std::string d = dir.str();
    const std::string conf = d + "/conf/symdiff";
    // Each with_list case rebuilds the directory that holds this path.
    const std::string list = conf + "amd64/apt_config/norvix-b.list";
    // The returned function first empties and recreates the list's directory, then lets prepare
    // put in place what the case needs. Because this happens inside run_table, each case starts
    // from a fresh directory.
    const auto with_list = [this, list](std::function<void()> prepare) {
        return [this, list, prepare] {
            fs::remove_all(fs::path(list).parent_path());
            fs::create_directories(fs::path(list).parent_path());
            prepare();
            return std::vector<std::string>{
                "-p", good, "-os-to-check", "norvix-b", "-arch-to-check", "amd64", "-S"};
        };
    };
    // Puts -abi-check first so the rest of the arguments are read as ABI inputs.
    const auto abi = [](std::vector<std::string> a) {
        a.insert(a.begin(), "-abi-check");
        return [a] { return a; };
    };
    fs::create_directories(d + "/abi/empty");
    // A file with a .deb name but plain text content, so unpacking it must fail.
    kit::write_file(d + "/abi/fake/x.deb", "not a package\n");
    // apt's own parser used to throw out of its depth on this unterminated architecture list.
    for (const char* tree : {"old", "new"}) {
        kit::write_file(
            d + "/abi/" + tree + "/debian/control",
            "Source: foo\nBuild-Depends: a [\n b\n\nPackage: foo-dev\nArchitecture: any\n");
        kit::write_file(d + "/abi/" + tree + "/debian/changelog",
                        "foo (1.0) unstable; urgency=medium\n\n  * R.\n\n -- A B <a@b.c>  Mon, 01 "
                        "Jan 2024 00:00:00 +0000\n");
    }
    run_table(
        {
            {"source list missing", with_list([] {}), 1,
             "目标系统：norvix-b sourcelist文件 norvix-b.list 不存在，应放置于 " + list},
            {"source list a directory", with_list([list] { fs::create_directory(list); }), 1,
             "目标系统：norvix-b sourcelist文件 norvix-b.list 不存在，应放置于 " + list},
            {"source list empty", with_list([list] { kit::write_file(list, ""); }), 1,
             "Source List: " + list + " 为空"},
            {"repository unreachable", with_list([list, d] {
                 kit::write_file(list, "deb [trusted=yes] file:" + d + "/no-repo ./\n");
             }),
             1, "更新软件源失败，请检查源地址是否正确"},
            {"ABI without versions", abi({}), 1, "未指定 -old-version/-new-version"},
            {"ABI path missing",
             abi({"-old-version", d + "/abi/none", "-new-version", d + "/abi/empty"}), 1,
             "路径不存在：" + d + "/abi/none"},
            {"ABI directory without packages",
             abi({"-old-version", d + "/abi/empty", "-new-version", d + "/abi/empty"}), 1,
             "目录中没有deb包：" + d + "/abi/empty"},
            {"ABI file named .deb",
             abi({"-old-version", d + "/abi/fake", "-new-version", d + "/abi/fake"}), 1,
             "无法解包deb文件：" + d + "/abi/fake/x.deb"},
            {"ABI control apt cannot parse",
             abi({"-old-version", d + "/abi/old", "-new-version", d + "/abi/new"}), 1,
             "Problem parsing dependency: a [\n b"},
        },
        {{"APPCHECK_CONF_ROOT", conf}, {"APPCHECK_DEV_CACHE", d + "/dev-cache"}});
}

}  // namespace
