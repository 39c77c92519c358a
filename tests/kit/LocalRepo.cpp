/*
 * Builds a flat apt repository in a directory, along with the apt settings that confine apt to it.
 * The constructor copies the .debs in, then write_indexes regenerates Packages, one Contents file
 * per architecture and finally Release, all with apt-ftparchive run inside the directory; add
 * repeats the copy and the regeneration. apt_options derives -o pairs from a list file and a state
 * directory. write_apt_config turns those same pairs into a config file and runs apt-get update
 * through it.
 */
#include "kit/LocalRepo.h"

#include <filesystem>

#include "kit/Deb.h"
#include "kit/Tool.h"

namespace fs = std::filesystem;

namespace kit {

namespace {

// -n keeps the name and time out of the gzip header, -k keeps the plain file beside the .gz, and
// -f replaces a .gz from an earlier write.
void write_gzipped(const fs::path& file, const std::string& content) {
    write_file(file.string(), content);
    run_checked({"gzip", "-9", "-n", "-k", "-f", file.string()});
}

}  // namespace

// dir_ is absolute because it becomes the file: URI of the source line; list_ is built from dir_,
// so dir_ must stay declared before it.
LocalRepo::LocalRepo(const std::string& dir, const std::vector<std::string>& debs,
                     RepoOptions options)
    : dir_(fs::absolute(dir).lexically_normal().string()),
      list_(dir_ + ".list"),
      options_(std::move(options)) {
    fs::create_directories(dir_);
    // 0755 so apt's unprivileged download user can read the repository.
    fs::permissions(dir_, static_cast<fs::perms>(0755));
    add(debs);
    write_source_list(list_);
}

void LocalRepo::add(const std::vector<std::string>& debs) {
    for (const std::string& deb : debs) {
        // Only the file name is kept, so a .deb with the same name as one already present replaces
        // it.
        fs::copy_file(deb, fs::path(dir_) / fs::path(deb).filename(),
                      fs::copy_options::overwrite_existing);
    }
    write_indexes();
}

void LocalRepo::write_indexes() {
    fs::path dir(dir_);
    // A Release left from before would be hashed into the new one.
    fs::remove(dir / "Release");
    // Run inside dir_ on ".", so Packages names each .deb relative to the repository.
    write_gzipped(dir / "Packages", run_checked({"apt-ftparchive", "packages", "."}, dir_));
    std::string architectures;
    for (const std::string& arch : options_.architectures) {
        write_gzipped(dir / ("Contents-" + arch),
                      run_checked({"apt-ftparchive", "--arch", arch, "contents", "."}, dir_));
        // Space-separated, e.g. {"amd64", "arm64"} gives "amd64 arm64".
        architectures += (architectures.empty() ? "" : " ") + arch;
    }
    // Release is made last so that it hashes the Packages and Contents files just written.
    std::string release =
        run_checked({"apt-ftparchive", "-o",
                     "APT::FTPArchive::Release::Architectures=" + architectures, "release", "."},
                    dir_);
    write_file((dir / "Release").string(), release);
}

std::string LocalRepo::source_line() const {
    std::string options = "trusted=yes";
    if (!options_.list_options.empty()) options += " " + options_.list_options;
    // E.g. list_options "arch=arm64" gives "deb [trusted=yes arch=arm64] file:/abs/repo ./\n";
    // trusted=yes is what lets apt accept the unsigned Release.
    return "deb [" + options + "] file:" + dir_ + " ./\n";
}

void LocalRepo::write_source_list(const std::string& path) const {
    write_file(path, source_line());
}

std::vector<std::string> apt_options(const std::string& list, const std::string& state_dir) {
    fs::path state = fs::absolute(state_dir);
    fs::create_directories(state / "lists" / "partial");
    fs::create_directories(state / "cache");
    return {"-o", "Dir::Etc::sourceparts=",
            "-o", "Dir::Etc::sourcelist=" + fs::absolute(list).string(),
            "-o", "Dir::Cache=" + (state / "cache").string(),
            "-o", "Dir::State::Lists=" + (state / "lists").string()};
}

void apt_update(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"apt-get"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("update");
    run_checked(argv);
}

std::string write_apt_config(const std::string& list, const std::string& state_dir) {
    std::vector<std::string> options = apt_options(list, state_dir);
    std::string text;
    // The options alternate "-o" and a value, so odd indexes visit only the values;
    // "Dir::Cache=/s/cache" becomes Dir::Cache "/s/cache"; (quoted value, then a semicolon).
    for (std::size_t i = 1; i < options.size(); i += 2) {
        const std::string& option = options[i];
        std::size_t equals = option.find('=');
        text += option.substr(0, equals) + " \"" + option.substr(equals + 1) + "\";\n";
    }
    std::string config = (fs::absolute(state_dir) / "apt.conf").string();
    write_file(config, text);
    // -c makes this update read exactly the file that plain apt-get download will later get
    // through APT_CONFIG.
    apt_update({"-c", config});
    return config;
}

}  // namespace kit
