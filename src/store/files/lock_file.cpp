#include "store/files/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "base/strings.h"
#include "base/test_points.h"
#include "base/utf8.h"
#include "i18n/i18n.h"
#include "store/files/side_file.h"
#include "store/workstation.h"

namespace tolvix::files {
namespace {

// A lock line is a name, a process id and a workstation: anything longer is not one of ours.
constexpr std::size_t kLockLimit = 4096;

std::optional<std::string> read_text(const std::filesystem::path& path) { return read_side_file(path, kLockLimit); }

std::string other_user() { return std::string(i18n::tr("un autre utilisateur")); }

// A hold is a rename away from its release; a holder that never lets go is a process stopped, not killed.
constexpr auto kHoldWait = std::chrono::seconds(10);

// The lock file's content replaced in place, so that a hold on it stays a hold on the file the name gives.
void write_in_place(int fd, std::string_view text) {
    if (::ftruncate(fd, 0) != 0) return;
    if (::lseek(fd, 0, SEEK_SET) != 0) return;
    (void)write_all(fd, text);
}

}  // namespace

std::optional<std::filesystem::path> lock_path_for(const std::filesystem::path& campaign) {
    if (!campaign.has_filename()) return std::nullopt;
    return campaign.parent_path() / (".~lock." + campaign.filename().string() + "#");
}

std::string user_name() {
    for (const char* var : {"USERNAME", "USER"}) {
        const char* value = std::getenv(var);
        if (value && base::valid_utf8(value)) return value;
    }
    return other_user();
}

std::string own_lock_line() {
    return user_name() + " (" + std::to_string(::getpid()) + ", " + store::workstation_id() + ")";
}

LockOwner parse_owner_text(std::string_view text) {
    text = base::trim_ascii(text);
    LockOwner owner;
    auto open = text.rfind(" (");
    if (open == std::string_view::npos) {
        owner.name = std::string(text);
        return owner;
    }
    owner.name = std::string(text.substr(0, open));
    std::string_view rest = text.substr(open + 2);
    while (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
    auto comma = rest.find(", ");
    if (comma == std::string_view::npos) {
        owner.pid = std::string(rest);
    } else {
        owner.pid = std::string(rest.substr(0, comma));
        owner.workstation = std::string(rest.substr(comma + 2));
    }
    return owner;
}

bool lock_is_ours(std::string_view text) {
    LockOwner owner = parse_owner_text(text);
    const std::string& ours = store::workstation_id();
    // A line that names a workstation belongs to that workstation: another machine's process may well
    // carry our process id, and its lock must neither be taken for ours nor deleted by our close.
    if (owner.workstation && !owner.workstation->empty()) return *owner.workstation == ours;
    if (owner.pid == std::to_string(::getpid())) return true;
    if (owner.workstation) return false;
    return owner.name == user_name();
}

Result<LockFileHold> hold_lock_file(const std::filesystem::path& campaign, bool ours) {
    auto path = lock_path_for(campaign);
    if (!path) return LockFileHold();
    return hold_at(*path, ours, campaign.filename().string());
}

Result<LockFileHold> hold_at(const std::filesystem::path& lock, bool ours, const std::string& name, bool create) {
    const std::filesystem::path* path = &lock;
    const auto until = std::chrono::steady_clock::now() + kHoldWait;
    for (;;) {
        constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        bool made = false;
        store::OpenFile file;
        if (create) {
            // As writable as the user's mask lets files be: the other users of a shared folder hold it too.
            file = store::OpenFile(::open(path->c_str(), kFlags | O_CREAT | O_EXCL, 0666));
            made = file.fd() >= 0;
        }
        if (!made) file = store::OpenFile(::open(path->c_str(), kFlags));
        // Another user's lock file may be readable only. A shared hold on it still waits for, and holds off, the
        // exclusive hold of every copy that can write it.
        bool shared = false;
        if (file.fd() < 0 && errno == EACCES) {
            file = store::OpenFile(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            shared = true;
        }
        struct stat st {};
        if (file.fd() < 0 || ::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return LockFileHold();
        if (lock_first_byte(file.fd(), shared)) {
            // Won on a lock file that a closing copy removed meanwhile: the name now gives another, or none.
            if (!names_same_file(file.fd(), *path)) continue;
            if (ours && !shared && st.st_size == 0) {
                write_in_place(file.fd(), own_lock_line());
                made = false;
            }
            return LockFileHold(std::move(file), made ? *path : std::filesystem::path());
        }
        if (errno != EAGAIN && errno != EACCES) return LockFileHold();
        base::test_point("lock.waiting");
        if (std::chrono::steady_clock::now() >= until)
            return fail(i18n::say("Une autre copie de la campagne écrit « {name} » en ce moment : réessayez dans un instant.",
                                  {{"name", name}}));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

LockFileHold::~LockFileHold() {
    if (made_.empty() || file_.fd() < 0) return;
    struct stat st {};
    if (::fstat(file_.fd(), &st) == 0 && st.st_size == 0 && names_same_file(file_.fd(), made_)) ::unlink(made_.c_str());
}

TakenLock take_lock(const std::filesystem::path& named) {
    // Beside the file itself, where every copy's writes hold it, whatever link a copy opened it through.
    const std::filesystem::path campaign = through_links(named);
    TakenLock taken;
    taken.lock_path = lock_path_for(campaign);
    if (!taken.lock_path) return taken;
    if (auto text = read_text(*taken.lock_path); text && !lock_is_ours(*text)) {
        std::string owner = parse_owner_text(*text).name;
        if (owner.empty()) owner = other_user();
        taken.warning = i18n::say(
            "Ce fichier semble déjà ouvert par {owner} (sur ce poste ou un autre). Si vous enregistrez tous les "
            "deux, les dernières modifications enregistrées remplaceront les autres.",
            {{"owner", owner}});
    }
    // Whatever the hold's outcome: the line is advisory, the hold only keeps it from a rename's comparison.
    auto hold = hold_lock_file(campaign, false);
    (void)write_side_file(*taken.lock_path, own_lock_line());
    return taken;
}

void release_lock(const std::filesystem::path& lock_path) {
    auto hold = hold_at(lock_path, false, lock_path.filename().string(), false);
    auto text = read_text(lock_path);
    if (!text || !lock_is_ours(*text)) return;
    std::error_code ec;
    std::filesystem::remove(lock_path, ec);
}

}  // namespace tolvix::files
