/*
 * Downloads a release, verifies it and swaps it for the installed tree. install takes the update
 * out of the shared state, has the installer make a private staging folder, lets fetch_verified
 * write and verify the package there, then has replace_tree unpack and exchange it before restart
 * runs the new program. The hash returned by fetch_verified ties the steps together: replace_tree
 * compares it with the staged file before unpacking. Staging folders stay locked while in use, so
 * that remove_stale_staging can tell leftovers from those of a running installation.
 */
#include "update/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "i18n/i18n.h"
#include "tolapi/http.h"
#include "update/minisign.h"

namespace tolvix::update {

namespace fs = std::filesystem;

namespace {

// make_staging names its folders with this and remove_stale_staging finds them by it, so the two
// must agree.
constexpr std::string_view kStagingPrefix = "tolvix-update-";

// The download cap, read by fetch_verified at the start of a download; atomic because
// set_package_bytes may change it from another thread.
std::atomic<std::size_t> gPackageBytes{kPackageBytes};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads errno, so it must be called before any other call, such as close, can change it.
std::string sys_error(std::string_view what, const fs::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

Result<fs::path> make_private_folder(const fs::path& root, std::string_view prefix) {
    std::string pattern = (root / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the six X's in place and creates the folder with mode 0700, the mode
    // check_private later insists on.
    if (!mkdtemp(pattern.data())) return fail(sys_error("could not create the folder", root));
    return fs::path(pattern);
}

// The folder must still be a real folder of this user that nobody else may enter.
Result<void> check_private(const fs::path& folder) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link put in the folder's place fails the
    // directory test below.
    if (lstat(folder.c_str(), &st) != 0) return fail(sys_error("could not read", folder));
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 0777) != 0700)
        return fail("the private folder " + folder.string() + " is no longer private");
    return {};
}

Result<void> write_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
    // O_EXCL makes an existing name an error. A package that lists the same file twice therefore
    // fails to unpack instead of overwriting the first copy.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail(sys_error("could not create", path));
    size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from `done`; an interrupted
    // call is simply repeated.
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

// The staged file, opened once: it is hashed and unpacked through this one descriptor.
Result<int> open_staged(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(sys_error("could not open", path));
    struct stat st {};
    // Checked on the open descriptor rather than the path, so the answer concerns the very file
    // that will be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        ::close(fd);
        return fail("the staged package " + path.string() + " is not the file that was written");
    }
    return fd;
}

// A relative path of plain names: no root, no "." or "..", no empty segment.
bool safe_entry(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return false;
    // One trailing slash marks a folder entry and is allowed: "bin/" is checked as "bin", while
    // "bin//" still leaves an empty last segment.
    if (name.back() == '/') name.remove_suffix(1);
    size_t start = 0;
    // `<=` lets the loop see the empty segment after a final slash: for "a/" the second round
    // starts at 2, the size, and refuses it.
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

Result<void> unpack(int packageFd, const fs::path& into) {
    // A successful zip_fdopen takes over the descriptor and closes it with the archive. The
    // duplicate leaves the caller's own descriptor open for its owner to close.
    int own = ::fcntl(packageFd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return fail(std::string("could not read the package: ") + std::strerror(errno));
    int code = 0;
    zip_t* archive = zip_fdopen(own, ZIP_RDONLY, &code);
    if (!archive) {
        ::close(own);
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string e = std::string("the package is not a ZIP archive: ") + zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail(e);
    }
    // The archive is opened for reading, so it is discarded on every way out, with nothing to
    // write back.
    std::unique_ptr<zip_t, decltype(&zip_discard)> hold(archive, zip_discard);
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        std::string name = raw ? raw : "";
        // Checked before the name is joined to `into`; an absolute name would replace that folder
        // altogether, and ".." would climb out of it.
        if (!safe_entry(name)) return fail("the package holds an entry outside its tree: " + name);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes);
        // Archives made on Unix keep the file mode in the upper 16 bits: 0x81ED0000 gives 0100755.
        // For other systems the mode is 0, which means neither a link nor an executable.
        mode_t mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
        if (S_ISLNK(mode)) return fail("the package holds a symbolic link: " + name);
        fs::path target = into / name;
        std::error_code ec;
        if (name.back() == '/') {
            fs::create_directories(target, ec);
            if (ec) return fail("could not create " + target.string() + ": " + ec.message());
            continue;
        }
        // An archive need not list a folder before the files in it, so the parents are made here.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail("could not create " + target.parent_path().string() + ": " + ec.message());
        zip_stat_t st;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) return fail("could not read the entry " + name);
        std::string bytes(static_cast<size_t>(st.size), '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (!file) return fail("could not read the entry " + name);
        // An empty entry skips the read and counts as 0 bytes. Any other result than the announced
        // size, an error's -1 included, is a failure.
        zip_int64_t got = bytes.empty() ? 0 : zip_fread(file, bytes.data(), bytes.size());
        zip_fclose(file);
        if (got != static_cast<zip_int64_t>(bytes.size())) return fail("could not read the entry " + name);
        // Of the stored mode just the owner's execute bit counts: 0100755 gives 0755, 0100640
        // gives 0644.
        if (auto w = write_new_file(target, bytes, (mode & 0100) ? 0755 : 0644); !w) return w;
    }
    return {};
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    // symlink_status looks at the name itself, so a link to a regular file does not count as one.
    return fs::is_regular_file(fs::symlink_status(p, ec));
}

std::string install_failed(std::string_view e) { return i18n::say("Installation de la mise à jour impossible : {e}", {{"e", e}}); }

}  // namespace

Staging::Staging(Staging&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), lockFd_(std::exchange(other.lockFd_, -1)) {}

Staging::~Staging() {
    std::error_code ec;
    // The folder is removed while the lock is still held; closing the descriptor afterwards
    // releases it.
    if (!folder_.empty()) fs::remove_all(folder_, ec);
    if (lockFd_ >= 0) ::close(lockFd_);
}

Result<Staging> make_staging(const fs::path& root) {
    // Only a folder lost to a sweep leads to another attempt; failing to make or lock one ends
    // here.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto folder = make_private_folder(root, kStagingPrefix);
        if (!folder) return fail(folder.error());
        int fd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
            auto e = sys_error("could not lock", *folder);
            if (fd >= 0) ::close(fd);
            std::error_code ec;
            fs::remove_all(*folder, ec);
            return fail(e);
        }
        // Another process's sweep may have found the folder between its making and its lock, and removed it.
        struct stat st {};
        // A removed directory can stay open with a link count of 0. A count above 0, seen once the
        // lock is held, means the folder still exists, and from then on a sweep passes it by.
        if (::fstat(fd, &st) == 0 && st.st_nlink > 0) return Staging(*folder, fd);
        ::close(fd);
    }
    return fail("could not create the folder " + root.string() + ": it was removed each time");
}

std::size_t remove_stale_staging(const fs::path& root) {
    std::size_t removed = 0;
    std::error_code ec;
    // The error code ends the loop without an exception, so an unreadable root just means nothing
    // is removed.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        // The prefix plus the six characters mkdtemp fills in: 14 + 6 = 20. Names of another
        // length are left alone.
        if (!name.starts_with(kStagingPrefix) || name.size() != kStagingPrefix.size() + 6) continue;
        Fd folder{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        struct stat st {};
        // Folders of other users are skipped, which matters when the root is the shared temporary
        // folder.
        if (folder.fd < 0 || ::fstat(folder.fd, &st) != 0 || st.st_uid != geteuid()) continue;
        // Held: an installation of a running process is using it.
        if (::flock(folder.fd, LOCK_EX | LOCK_NB) != 0) continue;
        std::error_code gone;
        // Removed with the lock held, so a make_staging waiting for it finds the link count at 0
        // and starts over.
        fs::remove_all(path, gone);
        if (!gone) ++removed;
    }
    return removed;
}

fs::path private_root() {
    // The variable counts when set, not empty and absolute; otherwise the temporary folder is
    // used, and "/tmp" if that cannot be determined.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && fs::path(runtime).is_absolute())
        return runtime;
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : tmp;
}

Result<void> exec_program(const Relaunch& relaunch) {
    std::vector<char*> argv;
    // execv wants pointers to writable characters, so they point into this copy, which must not be
    // resized once they are taken. The list ends with a null pointer.
    std::vector<std::string> copy = relaunch.arguments;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(relaunch.executable.c_str(), argv.data());
    // Reached just on failure: a successful execv does not return.
    return fail(sys_error("could not start", relaunch.executable));
}

// How the program is started is passed in, so restart can be given something other than
// exec_program.
TreeInstaller::TreeInstaller(Relaunch relaunch, fs::path privateRoot, std::function<Result<void>(const Relaunch&)> exec)
    : relaunch_(std::move(relaunch)), privateRoot_(std::move(privateRoot)), exec_(std::move(exec)) {}

// Asked by install before anything is downloaded, so a user who cannot write to the installation
// is told at once.
Result<void> TreeInstaller::can_install(std::string_view version) {
    const fs::path installed = relaunch_.executable.parent_path();
    // A tree without the marker is refused later, in the updater's own words.
    if (installed.empty() || !is_file(installed / kTreeMarker)) return {};
    // The new tree is made beside the old one and the two exchanged there, and the old one is then removed.
    auto writable = [](const fs::path& folder) { return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0; };
    if (writable(installed.parent_path()) && writable(installed)) return {};
    return fail(i18n::say("Tolvix est installé pour tout le système, dans un dossier que vous ne pouvez pas modifier : la "
                          "version {version} s'installe avec son paquet, par le gestionnaire de logiciels ou un administrateur.",
                          {{"version", version}}));
}

Result<Staging> TreeInstaller::stage() {
    // Leftovers go first, before the new folder exists.
    remove_stale_staging(privateRoot_);
    return make_staging(privateRoot_);
}

// The installed tree stays untouched until the final exchange; a failure before it removes the
// half-made tree and leaves the old version in place.
Result<void> TreeInstaller::replace_tree(const Staging& staging, const std::array<unsigned char, 64>& verified) {
    const fs::path installed = relaunch_.executable.parent_path();
    if (installed.empty() || !is_file(installed / kTreeMarker))
        return fail("this copy of Tolvix was not installed from a package (no " + std::string(kTreeMarker) + " in " +
                    installed.string() + "); install the new version by hand");
    const fs::path staged = staging.package();
    // Runs, when set, between the signature check and the second hash, at the point where a
    // changed package must still be noticed.
    if (afterStaging) afterStaging(staged);

    if (auto p = check_private(staging.folder()); !p) return p;
    auto opened = open_staged(staged);
    if (!opened) return fail(opened.error());
    // From here hashing and unpacking share this descriptor, so replacing the file under its path
    // has no effect on what is installed.
    Fd package{*opened};
    auto hash = blake2b_file(package.fd);
    if (!hash) return fail(hash.error());
    if (*hash != verified) return fail("the package changed after its signature was checked; it was not installed");

    // Removes whatever its path holds when the function ends: the unfinished tree after a failure,
    // the old version after a successful exchange.
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            if (!path.empty()) fs::remove_all(path, ec);
        }
    };
    // Made beside the installed folder because a rename cannot cross file systems. For a folder
    // named "tolvix" the name is ".tolvix.update-" and six characters.
    auto fresh = make_private_folder(installed.parent_path(), "." + installed.filename().string() + ".update-");
    if (!fresh) return fail(fresh.error());
    Cleanup cleanFresh{*fresh};
    if (auto u = unpack(package.fd, *fresh); !u) return u;
    const fs::path freshExe = *fresh / relaunch_.executable.filename();
    // The new tree must hold the marker and an executable of the same name as the running one,
    // since restart starts that path again.
    if (!is_file(*fresh / kTreeMarker) || !is_file(freshExe) || ::access(freshExe.c_str(), X_OK) != 0)
        return fail("the package is not a Tolvix installation (its " + std::string(kTreeMarker) + " or " +
                    relaunch_.executable.filename().string() + " is missing)");
    struct stat old {};
    // mkdtemp left the new folder at 0700; without the old folder's mode, other users could no
    // longer run the program.
    if (::stat(installed.c_str(), &old) == 0) ::chmod(fresh->c_str(), old.st_mode & 07777);

    // One exchange: the installed folder's name now holds the new tree, the fresh name the old one.
    if (::renameat2(AT_FDCWD, fresh->c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) != 0)
        return fail(sys_error("could not put the new version in place of", installed));
    return {};
}

Result<void> TreeInstaller::restart() { return exec_(relaunch_); }

// Downloads into the staging folder and returns the file's hash once the signature is accepted.
// The signature text is read first, so a malformed one costs no download.
Result<std::array<unsigned char, 64>> fetch_verified(const Update& update, const Staging& staging) {
    auto sig = read_signature(update.signature);
    if (!sig) return fail(sig.error());
    const fs::path staged = staging.package();
    // Opened for reading as well, because verify_file works on this same descriptor.
    Fd file{::open(staged.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.fd < 0) return fail(sys_error("could not create", staged));
    std::string writeError;
    tolapi::HttpRequest request;
    request.url = update.url;
    request.maxBody = gPackageBytes.load();
    // The body goes to disk as it arrives, so the package is not held in memory. Answering false
    // ends the exchange.
    request.bodySink = [&](std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(file.fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                writeError = sys_error("could not write", staged);
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    };
    auto outcome = tolapi::exchange(update.client, request);
    // Tested before the outcome: a failed write also shows up as a stopped exchange, and its own
    // message gives the real cause.
    if (!writeError.empty()) return fail(writeError);
    if (outcome.failure && outcome.failure->tooLarge)
        return fail("Download failed: the package is larger than " + std::to_string(request.maxBody >> 20) + " MiB");
    if (outcome.failure) return fail(outcome.failure->text);
    if (outcome.status < 200 || outcome.status > 299)
        return fail("Download request failed with status: " + std::to_string(outcome.status) + " " +
                    std::string(tolapi::reason_phrase(outcome.status)));
    if (::fsync(file.fd) != 0) return fail(sys_error("could not write", staged));
    auto verified = verify_file(update.key, *sig, file.fd);
    if (!verified) return fail(verified.error());
    const std::string& comment = verified->trustedComment;
    if (update.requireSignedVersion) {
        // The version comes from the signature's trusted comment and must equal the announced one,
        // so a genuine signature for 1.0 does not pass as an update to 2.0.
        auto version = signed_version(comment);
        if (!version)
            return fail("The update signature does not specify the version it was signed for, which `requireSignedVersion` "
                        "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.");
        if (*version != update.version)
            return fail("The update was signed for version " + *version + " but the update endpoint announced version " +
                        update.version + ". The endpoint response may have been tampered with to force installing a different release.");
    }
    return verified->hash;
}

// Looks at the offered version first and takes the update after can_install agrees, so a refusal
// there leaves it in the state. Once taken it is not put back: after a later failure a new check
// is needed.
Result<void> install(UpdateState& state, Installer& installer) {
    auto nothing_kept = [] { return fail(i18n::say("Aucune mise à jour à installer : relancez la recherche.")); };
    std::optional<std::string> offered;
    {
        std::lock_guard lock(state.mutex);
        if (state.found) offered = state.found->version;
    }
    if (!offered) return nothing_kept();
    if (auto possible = installer.can_install(*offered); !possible) return fail(possible.error());
    std::optional<Update> taken;
    {
        std::lock_guard lock(state.mutex);
        // Swapping under the lock lets one caller win. Another that saw the same offer finds
        // nothing here and gets the message below.
        taken.swap(state.found);
    }
    if (!taken) return nothing_kept();
    {
        // The staging folder goes before the restart: the new program does not inherit it.
        auto staging = installer.stage();
        if (!staging) return fail(install_failed(staging.error()));
        auto verified = fetch_verified(*taken, *staging);
        if (!verified) return fail(install_failed(verified.error()));
        // Uses the staging folder while its lock is still held; the folder goes at the end of this
        // block.
        if (auto r = installer.replace_tree(*staging, *verified); !r) return fail(install_failed(r.error()));
    }
    if (auto r = installer.restart(); !r) return fail(install_failed(r.error()));
    return {};
}

namespace testing {
// No value brings back the built-in limit kPackageBytes.
void set_package_bytes(std::optional<std::size_t> bytes) { gPackageBytes = bytes.value_or(kPackageBytes); }
}  // namespace testing

}  // namespace tolvix::update
