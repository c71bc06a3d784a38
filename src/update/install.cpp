#include "update/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "i18n/i18n.h"
#include "tolapi/http.h"
#include "update/minisign.h"

namespace tolvix::update {

namespace fs = std::filesystem;

namespace {

std::string sys_error(std::string_view what, const fs::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

Result<fs::path> make_private_folder(const fs::path& root, std::string_view prefix) {
    std::string pattern = (root / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return fail(sys_error("could not create the folder", root));
    return fs::path(pattern);
}

// The folder must still be a real folder of this user that nobody else may enter.
Result<void> check_private(const fs::path& folder) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) return fail(sys_error("could not read", folder));
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 0777) != 0700)
        return fail("the private folder " + folder.string() + " is no longer private");
    return {};
}

Result<void> write_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail(sys_error("could not create", path));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            auto e = sys_error("could not write", path);
            ::close(fd);
            return fail(e);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) return fail(sys_error("could not write", path));
    return {};
}

Result<std::string> read_staged(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(sys_error("could not open", path));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        ::close(fd);
        return fail("the staged package " + path.string() + " is not the file that was written");
    }
    std::string out;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            auto e = sys_error("could not read", path);
            ::close(fd);
            return fail(e);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

// A relative path of plain names: no root, no "." or "..", no empty segment.
bool safe_entry(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return false;
    if (name.back() == '/') name.remove_suffix(1);
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

Result<void> unpack(std::string_view package, const fs::path& into) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
    if (!source) return fail(std::string("the package is not a ZIP archive: ") + zip_error_strerror(&error));
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(source);
        std::string e = std::string("the package is not a ZIP archive: ") + zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail(e);
    }
    std::unique_ptr<zip_t, decltype(&zip_discard)> hold(archive, zip_discard);
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        std::string name = raw ? raw : "";
        if (!safe_entry(name)) return fail("the package holds an entry outside its tree: " + name);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes);
        mode_t mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
        if (S_ISLNK(mode)) return fail("the package holds a symbolic link: " + name);
        fs::path target = into / name;
        std::error_code ec;
        if (name.back() == '/') {
            fs::create_directories(target, ec);
            if (ec) return fail("could not create " + target.string() + ": " + ec.message());
            continue;
        }
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail("could not create " + target.parent_path().string() + ": " + ec.message());
        zip_stat_t st;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) return fail("could not read the entry " + name);
        std::string bytes(static_cast<size_t>(st.size), '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (!file) return fail("could not read the entry " + name);
        zip_int64_t got = bytes.empty() ? 0 : zip_fread(file, bytes.data(), bytes.size());
        zip_fclose(file);
        if (got != static_cast<zip_int64_t>(bytes.size())) return fail("could not read the entry " + name);
        if (auto w = write_new_file(target, bytes, (mode & 0100) ? 0755 : 0644); !w) return w;
    }
    return {};
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(p, ec));
}

std::string install_failed(std::string_view e) { return i18n::say("Installation de la mise à jour impossible : {e}", {{"e", e}}); }

}  // namespace

fs::path private_root() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && fs::path(runtime).is_absolute())
        return runtime;
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : tmp;
}

Result<void> exec_program(const Relaunch& relaunch) {
    std::vector<char*> argv;
    std::vector<std::string> copy = relaunch.arguments;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(relaunch.executable.c_str(), argv.data());
    return fail(sys_error("could not start", relaunch.executable));
}

TreeInstaller::TreeInstaller(Relaunch relaunch, fs::path privateRoot, std::function<Result<void>(const Relaunch&)> exec)
    : relaunch_(std::move(relaunch)), privateRoot_(std::move(privateRoot)), exec_(std::move(exec)) {}

Result<void> TreeInstaller::replace_tree(std::string_view package, const std::array<unsigned char, 64>& verified) {
    const fs::path installed = relaunch_.executable.parent_path();
    if (installed.empty() || !is_file(installed / kTreeMarker))
        return fail("this copy of Tolvix was not installed from a package (no " + std::string(kTreeMarker) + " in " +
                    installed.string() + "); install the new version by hand");

    auto folder = make_private_folder(privateRoot_, "tolvix-update-");
    if (!folder) return fail(folder.error());
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            if (!path.empty()) fs::remove_all(path, ec);
        }
    } cleanPrivate{*folder};
    const fs::path staged = *folder / "package.zip";
    if (auto w = write_new_file(staged, package, 0600); !w) return w;
    if (afterStaging) afterStaging(staged);

    if (auto p = check_private(*folder); !p) return p;
    auto bytes = read_staged(staged);
    if (!bytes) return fail(bytes.error());
    if (blake2b(*bytes) != verified) return fail("the package changed after its signature was checked; it was not installed");

    auto fresh = make_private_folder(installed.parent_path(), "." + installed.filename().string() + ".update-");
    if (!fresh) return fail(fresh.error());
    Cleanup cleanFresh{*fresh};
    if (auto u = unpack(*bytes, *fresh); !u) return u;
    const fs::path freshExe = *fresh / relaunch_.executable.filename();
    if (!is_file(*fresh / kTreeMarker) || !is_file(freshExe) || ::access(freshExe.c_str(), X_OK) != 0)
        return fail("the package is not a Tolvix installation (its " + std::string(kTreeMarker) + " or " +
                    relaunch_.executable.filename().string() + " is missing)");
    struct stat old {};
    if (::stat(installed.c_str(), &old) == 0) ::chmod(fresh->c_str(), old.st_mode & 07777);

    // One exchange: the installed folder's name now holds the new tree, the fresh name the old one.
    if (::renameat2(AT_FDCWD, fresh->c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) != 0)
        return fail(sys_error("could not put the new version in place of", installed));
    return {};
}

Result<void> TreeInstaller::restart() { return exec_(relaunch_); }

Result<std::string> fetch_verified(const Update& update) {
    auto sig = read_signature(update.signature);
    if (!sig) return fail(sig.error());
    tolapi::HttpRequest request;
    request.url = update.url;
    auto outcome = tolapi::exchange(update.client, request);
    if (outcome.failure) return fail(outcome.failure->text);
    if (outcome.status < 200 || outcome.status > 299)
        return fail("Download request failed with status: " + std::to_string(outcome.status) + " " +
                    std::string(tolapi::reason_phrase(outcome.status)));
    auto comment = verify(update.key, *sig, outcome.body);
    if (!comment) return fail(comment.error());
    if (update.requireSignedVersion) {
        auto version = signed_version(*comment);
        if (!version)
            return fail("The update signature does not specify the version it was signed for, which `requireSignedVersion` "
                        "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.");
        if (*version != update.version)
            return fail("The update was signed for version " + *version + " but the update endpoint announced version " +
                        update.version + ". The endpoint response may have been tampered with to force installing a different release.");
    }
    return std::move(outcome.body);
}

Result<void> install(UpdateState& state, Installer& installer) {
    std::optional<Update> taken;
    {
        std::lock_guard lock(state.mutex);
        taken.swap(state.found);
    }
    if (!taken) return fail(i18n::say("Aucune mise à jour à installer : relancez la recherche."));
    auto package = fetch_verified(*taken);
    if (!package) return fail(install_failed(package.error()));
    if (auto r = installer.replace_tree(*package, blake2b(*package)); !r) return fail(install_failed(r.error()));
    if (auto r = installer.restart(); !r) return fail(install_failed(r.error()));
    return {};
}

}  // namespace tolvix::update
