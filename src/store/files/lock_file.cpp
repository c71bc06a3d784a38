#include "store/files/lock_file.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/strings.h"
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

TakenLock take_lock(const std::filesystem::path& campaign) {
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
    (void)write_side_file(*taken.lock_path, own_lock_line());
    return taken;
}

void release_lock(const std::filesystem::path& lock_path) {
    auto text = read_text(lock_path);
    if (!text || !lock_is_ours(*text)) return;
    std::error_code ec;
    std::filesystem::remove(lock_path, ec);
}

}  // namespace tolvix::files
