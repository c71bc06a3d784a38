#include "store/files/recovery.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <set>
#include <system_error>

#include "base/utf8.h"
#include "i18n/i18n.h"
#include "records/texts.h"
#include "store/connection.h"
#include "store/files/files.h"
#include "store/files/lock_file.h"
#include "store/files/side_file.h"
#include "store/loading.h"
#include "store/sendings.h"
#include "store/token.h"

namespace tolvix::files {
namespace {

namespace fs = std::filesystem;

// A sidecar holds one path and a process id.
constexpr std::size_t kSidecarLimit = 64 * 1024;

std::optional<std::string> read_text(const fs::path& path) { return read_side_file(path, kSidecarLimit); }

enum class Probe { Free, Locked, Missing };

// The same test as the listing: an exclusive flock on a new open file description, released at once.
// It fails against any live sidecar, this process's own included.
// A sidecar written again is renamed over the old one, whose lock goes only after: a lock won on a file the
// name no longer points to says nothing, and the name is looked at again.
Probe probe_sidecar(const fs::path& sidecar) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        int fd = ::open(sidecar.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT ? Probe::Missing : Probe::Locked;
        store::OpenFile file(fd);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return Probe::Locked;
        (void)::flock(fd, LOCK_UN);
        struct stat held {}, named {};
        if (::fstat(fd, &held) != 0) return Probe::Locked;
        if (::stat(sidecar.c_str(), &named) != 0) return errno == ENOENT ? Probe::Missing : Probe::Locked;
        if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) return Probe::Free;
    }
    return Probe::Locked;
}

bool has_json_extension(const std::string& name) {
    auto dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "json";
}

std::optional<std::int64_t> count_rows(const fs::path& copy) {
    // A copy whose process died in a large import keeps a hot rollback journal, which only a connection allowed
    // to write can play back before reading; the copy is an orphan, so no one else writes it meanwhile.
    std::error_code ec;
    const bool hot = fs::exists(fs::path(copy) += "-journal", ec);
    auto conn = open_connection(copy, (hot ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX);
    if (!conn) return std::nullopt;
    auto stmt = conn->prepare("SELECT COUNT(*) FROM recipients");
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    return stmt->integer(0);
}

// The later of the database and its log: an edit may sit in the log alone.
std::optional<std::string> modified_at(const fs::path& copy) {
    std::error_code ec;
    auto when = fs::last_write_time(copy, ec);
    if (ec) return std::nullopt;
    fs::path log = copy;
    log += "-wal";
    std::error_code log_ec;
    if (auto logged = fs::last_write_time(log, log_ec); !log_ec && logged > when) when = logged;
    auto sys = std::chrono::file_clock::to_sys(when);
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(sys));
    std::tm tm{};
    if (!::gmtime_r(&t, &tm)) return std::nullopt;
    char buf[32];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) return std::nullopt;
    return std::string(buf);
}

// What a new campaign holds and nothing more: no recipient, sending, test number, highlight label or setting,
// an empty message with the default options, and the new campaign's columns as they came. The sender is the
// one the campaign was created with, which cannot be told apart from a later choice: alone, it is not worth a
// question. Whatever a future new campaign holds beyond this counts as a change, so such a copy is still asked
// about rather than lost.
bool holds_only_a_new_campaign(const fs::path& copy) {
    auto conn = open_connection(copy, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!conn) return false;
    auto empty = conn->prepare(
        "SELECT NOT EXISTS (SELECT 1 FROM recipients) AND NOT EXISTS (SELECT 1 FROM sendings) "
        "AND NOT EXISTS (SELECT 1 FROM test_numbers) AND NOT EXISTS (SELECT 1 FROM highlight_labels) "
        "AND NOT EXISTS (SELECT 1 FROM settings) AND NOT EXISTS (SELECT 1 FROM columns WHERE width IS NOT NULL) "
        "AND EXISTS (SELECT 1 FROM message WHERE id = 1 AND text = '' AND encoding = 'auto' "
        "AND strategy = 'commercial' AND allow_reply = 0 AND vocalization = 1)");
    if (!empty) return false;
    auto row = empty->step();
    if (!row || !*row || empty->integer(0) != 1) return false;
    auto columns = conn->prepare("SELECT label FROM columns ORDER BY position");
    if (!columns) return false;
    std::vector<std::string> labels;
    for (;;) {
        auto next = columns->step();
        if (!next) return false;
        if (!*next) break;
        labels.push_back(columns->text(0));
    }
    return labels == new_campaign_columns();
}

// What the campaign's file holds of the copies' sendings: the tokens of those finished, as a JSON array, and
// the owners of those still pending. Nothing is known of a file that cannot be read (another program holds
// it, or it was written before sendings had an identity).
struct FileSendings {
    std::string finished = "[]";
    std::set<std::string> pending_owners;
};
FileSendings file_sendings(const fs::path& campaign) {
    FileSendings out;
    auto conn = open_connection(campaign, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!conn) return out;
    auto stmt = conn->prepare("SELECT json_group_array(token) FROM sendings WHERE token IS NOT NULL AND status <> 'pending'");
    if (!stmt) return out;
    if (auto row = stmt->step(); row && *row) out.finished = stmt->text(0);
    auto owners = conn->prepare("SELECT DISTINCT owner FROM sendings WHERE status = 'pending' AND owner IS NOT NULL");
    if (!owners) return out;
    while (auto row = owners->step()) {
        if (!*row) break;
        out.pending_owners.insert(owners->text(0));
    }
    return out;
}

// The recipients a copy's own sendings reached, or may have reached (a post begun, its reply never read), whose
// outcome its campaign's file lacks.
constexpr std::string_view kUnsavedSends =
    "SELECT COUNT(*) FROM (SELECT sr.token FROM sendings s JOIN sending_recipients sr ON sr.sending_id = s.id WHERE "
    "s.kind = 'real' AND s.owner = ?1 AND s.status NOT IN ('pending', 'cancelled') AND sr.result = 'ok' AND s.token "
    "NOT IN (SELECT value FROM json_each(?2)) UNION SELECT j.value FROM sendings s, json_each(s.intent) j WHERE s.kind "
    "= 'real' AND s.owner = ?1 AND s.status = 'pending' AND (s.error IS NOT NULL OR s.api_sending_id IS NOT NULL) AND "
    "s.token NOT IN (SELECT value FROM json_each(?2)))";

// None for a copy written before sendings had an owner: it cannot tell its own.
std::int64_t unsaved_sends(const fs::path& copy, const FileSendings& in_file) {
    std::error_code ec;
    const bool hot = fs::exists(fs::path(copy) += "-journal", ec);
    auto conn = open_connection(copy, (hot ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX);
    if (!conn) return 0;
    auto stmt = conn->prepare(kUnsavedSends);
    if (!stmt) return 0;
    const sqlite::Value values[] = {store::owner_of(copy), in_file.finished};
    if (!stmt->bind_all(values)) return 0;
    auto row = stmt->step();
    if (!row || !*row) return 0;
    return stmt->integer(0);
}

// A copy is made after its sidecar, so a copy without one was left by a process that ended while removing it.
// A build from before that order made the copy first: only one older than any making goes.
void remove_lone_copies(const fs::path& work_folder) {
    std::error_code ec;
    const auto before = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (fs::directory_iterator it(work_folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path copy = it->path();
        if (copy.extension() != ".db" || !store::is_token(copy.stem().string())) continue;
        struct stat side {};
        if (::lstat(fs::path(copy).replace_extension(".json").c_str(), &side) == 0 || errno != ENOENT) continue;
        std::error_code time_ec;
        auto when = fs::last_write_time(copy, time_ec);
        if (time_ec || when > before) continue;
        remove_database_files(copy);
    }
}

std::string untitled() {
    return i18n::say("Sans titre.{ext}", {{"ext", "tolvix"}});
}

}  // namespace

std::optional<WorkInfo> parse_work_info(std::string_view text) {
    int pid_keys = 0;
    auto count_keys = [&](int depth, records::Json::parse_event_t event, records::Json& parsed) {
        if (depth == 1 && event == records::Json::parse_event_t::key && parsed == "pid") ++pid_keys;
        return true;
    };
    records::Json json = records::Json::parse(text, count_keys, false);
    if (json.is_discarded()) return std::nullopt;
    const records::Json* source = nullptr;
    const records::Json* pid = nullptr;
    if (json.is_object()) {
        if (pid_keys != 1) return std::nullopt;
        pid = &json["pid"];
        if (auto it = json.find("source"); it != json.end()) source = &*it;
    } else if (json.is_array() && json.size() == 2) {
        source = &json[0];
        pid = &json[1];
    } else {
        return std::nullopt;
    }
    WorkInfo info;
    if (!pid->is_number_unsigned() || pid->get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
    info.pid = static_cast<std::uint32_t>(pid->get<std::uint64_t>());
    if (source && !source->is_null()) {
        if (!source->is_string()) return std::nullopt;
        info.source = source->get<std::string>();
    }
    if (json.is_object()) {
        const auto stamp_at = [&](const char* name) -> std::optional<store::FileStamp> {
            auto stamp = json.find(name);
            if (stamp == json.end() || !stamp->is_object()) return std::nullopt;
            const auto whole = [&](const char* key, bool is_signed) {
                auto it = stamp->find(key);
                return it != stamp->end() && it->is_number_integer() && (is_signed || it->is_number_unsigned());
            };
            if (!whole("device", false) || !whole("inode", false) || !whole("size", true) || !whole("mtimeNs", true))
                return std::nullopt;
            return store::FileStamp{(*stamp)["device"].get<std::uint64_t>(), (*stamp)["inode"].get<std::uint64_t>(),
                                    (*stamp)["size"].get<std::int64_t>(), (*stamp)["mtimeNs"].get<std::int64_t>()};
        };
        info.stamp = stamp_at("stamp");
        info.previous = stamp_at("previous");
        if (auto making = json.find("making"); making != json.end()) info.making = making->is_boolean() && making->get<bool>();
    }
    return info;
}

std::string path_text(const fs::path& file_name) { return base::utf8_lossy(file_name.string(), base::Cut::Byte); }

std::vector<OrphanCopy> list_orphans(const fs::path& work_folder) {
    std::vector<OrphanCopy> found;
    std::error_code ec;
    fs::directory_iterator it(work_folder, ec);
    if (ec) return found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        fs::path sidecar = it->path();
        if (!has_json_extension(sidecar.filename().string())) continue;
        if (probe_sidecar(sidecar) != Probe::Free) continue;
        fs::path copy = fs::path(sidecar).replace_extension(".db");
        auto text = read_text(sidecar);
        if (!text) continue;
        auto info = parse_work_info(*text);
        if (!info) continue;
        if (info->making) {
            remove_work_files(copy);
            continue;
        }
        auto rows = count_rows(copy);
        if (!rows) continue;
        // A new campaign left as it was created is not worth a question: it goes without one.
        if (!info->source && *rows == 0 && holds_only_a_new_campaign(copy)) {
            remove_work_files(copy);
            continue;
        }
        OrphanCopy orphan;
        orphan.id = path_text(copy.stem());
        orphan.rows = *rows;
        orphan.modifiedAt = modified_at(copy);
        orphan.source = info->source;
        fs::path source = info->source ? fs::path(*info->source) : fs::path();
        orphan.fileName = source.has_filename() ? path_text(source.filename()) : untitled();
        orphan.sent = unsaved_sends(copy, info->source ? file_sendings(fs::path(*info->source)) : FileSendings{});
        found.push_back(std::move(orphan));
    }
    remove_lone_copies(work_folder);
    return found;
}

std::vector<OrphanSends> orphans_with_sends(const fs::path& work_folder, const fs::path& campaign) {
    std::vector<OrphanSends> found;
    std::optional<FileSendings> read;
    std::error_code ec;
    for (fs::directory_iterator it(work_folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path sidecar = it->path();
        if (!has_json_extension(sidecar.filename().string())) continue;
        if (probe_sidecar(sidecar) != Probe::Free) continue;
        auto text = read_text(sidecar);
        std::optional<WorkInfo> info = text ? parse_work_info(*text) : std::nullopt;
        if (!info || info->making || !info->source || !same_file(fs::path(*info->source), campaign)) continue;
        fs::path copy = fs::path(sidecar).replace_extension(".db");
        // A pending row of the copy in the file is settled too: a request that never left holds nobody.
        if (!read) read = file_sendings(campaign);
        const FileSendings& in_file = *read;
        const std::int64_t sent = unsaved_sends(copy, in_file);
        if (sent > 0 || in_file.pending_owners.contains(store::owner_of(copy))) found.push_back({std::move(copy), sent});
    }
    return found;
}

Result<fs::path> recovery_copy_path(const fs::path& work_folder, std::string_view id) {
    bool plain = !id.empty();
    for (char c : id) plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    if (!plain) return fail(i18n::say("Copie de récupération inconnue."));
    fs::path copy = work_folder / (std::string(id) + ".db");
    std::error_code ec;
    if (!fs::exists(fs::status(copy, ec))) return fail(i18n::say("Copie de récupération introuvable."));
    return copy;
}

Result<store::CampaignDoc> recover_document(const fs::path& work_folder, std::string_view id) {
    auto copy = recovery_copy_path(work_folder, id);
    if (!copy) return fail(copy.error());
    fs::path sidecar = fs::path(*copy).replace_extension(".json");
    if (probe_sidecar(sidecar) == Probe::Locked) return fail(i18n::say("Cette copie de récupération est en cours d’utilisation."));
    auto text = read_text(sidecar);
    std::optional<WorkInfo> info = text ? parse_work_info(*text) : std::nullopt;
    if (!info) return fail(i18n::say("Copie de récupération illisible."));
    auto doc = store::open_document(*copy);
    if (!doc) return fail(doc.error());
    std::optional<fs::path> source;
    if (info->source) source = fs::path(*info->source);
    doc->work_path = *copy;
    // The stamp the copy knew: a file saved by another copy since then is not replaced without a question. A
    // copy killed around its save's rename knows the stamps before and after it: the file as it is tells which.
    doc->disk_stamp = info->stamp;
    if (info->previous && source && stamp_path(*source) == info->previous) doc->disk_stamp = info->previous;
    doc->sidecar = write_sidecar(*copy, source, doc->disk_stamp);
    std::error_code ec;
    const bool there = source && fs::exists(fs::status(*source, ec));
    if (there) {
        auto lock = take_lock(*source);
        doc->lock_path = lock.lock_path;
        doc->lock_warning = lock.warning;
    }
    doc->path = source;
    doc->modified_mark = true;
    // What the copy's sends reached goes into the file now, whatever the user then does with the copy's other
    // changes; should the file not take it, the copy still holds it and asks to be saved.
    if (there) (void)write_sendings(*doc);
    return std::move(*doc);
}

namespace {

bool holds_sends_for(const fs::path& work_folder, const fs::path& copy, const fs::path& campaign) {
    return std::ranges::any_of(orphans_with_sends(work_folder, campaign),
                               [&](const OrphanSends& o) { return o.copy == copy; });
}

}  // namespace

Result<void> discard_recovery(const fs::path& work_folder, std::string_view id) {
    auto copy = recovery_copy_path(work_folder, id);
    if (!copy) return fail(copy.error());
    const fs::path sidecar = fs::path(*copy).replace_extension(".json");
    if (probe_sidecar(sidecar) == Probe::Locked)
        return fail(i18n::say("Cette copie de récupération est en cours d’utilisation."));
    // A send the file lacks goes into the file first, as an opening of the file would take it: the copy's
    // other changes are what the user gives up, never the record of what was paid for.
    auto text = read_text(sidecar);
    std::optional<WorkInfo> info = text ? parse_work_info(*text) : std::nullopt;
    if (info && info->source && holds_sends_for(work_folder, *copy, *info->source)) {
        const fs::path campaign(*info->source);
        if (auto opened = open_document(work_folder, campaign)) close_document(std::move(*opened));
        if (holds_sends_for(work_folder, *copy, campaign))
            return fail(i18n::say("Cette copie garde le résultat d'un envoi que « {name} » n'a pas pu enregistrer : elle "
                                  "est gardée. Récupérez-la, puis enregistrez-la.",
                                  {{"name", path_text(campaign.filename())}}));
    }
    remove_work_files(*copy);
    return {};
}

}  // namespace tolvix::files
