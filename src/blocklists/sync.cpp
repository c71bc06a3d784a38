/*
 * Synchronises the blocklists in turn, each through the same path: the `state` row decides between
 * a full download and one from the last identifier, the reply is parsed while it arrives, and the
 * entries go to the database together with the new `state` values. `sync` drives this and holds a
 * claim on the database path for its whole duration. The first kind that fails ends the run; what
 * earlier kinds stored stays.
 */
#include "blocklists/sync.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "i18n/i18n.h"
#include "tolapi/api_errors.h"

namespace tolvix::blocklists {

namespace {

// In seconds, the unit of `seconds()` and of the stored `full_at`. The comparison is strict: a
// full download exactly 86400 seconds old still allows a partial one, at 86401 the list is read
// whole again.
constexpr std::int64_t kFullEvery = 86400;
constexpr std::size_t kProgressEvery = 1000;

// The files being synchronised. A path stays only while its synchronisation runs.
struct Running {
    std::mutex mutex;
    std::vector<std::filesystem::path> paths;
};

// One instance for the whole process, built on first use; C++ makes that construction safe when
// several threads arrive together.
Running& running() {
    static Running r;
    return r;
}

// Claims a path for the lifetime of the object. The constructor does not wait for a claim held
// elsewhere: it leaves `owner_` false, and the caller must ask `owner()` before doing any work.
class RunningSync {
public:
    // Normalising makes `a/./b.db` and `a/b.db` one claim. It works on the text alone, so the file
    // need not exist yet.
    explicit RunningSync(std::filesystem::path path) : path_(path.lexically_normal()) {
        std::lock_guard lock(running().mutex);
        auto& paths = running().paths;
        if (std::find(paths.begin(), paths.end(), path_) != paths.end()) return;
        paths.push_back(path_);
        owner_ = true;
    }
    ~RunningSync() {
        // An object that lost the claim must not erase the path, or it would release the one held
        // by the synchronisation still running.
        if (!owner_) return;
        std::lock_guard lock(running().mutex);
        auto& paths = running().paths;
        // The search cannot come back empty here: an owner has pushed its path, and the
        // constructor keeps each path in the list once.
        paths.erase(std::find(paths.begin(), paths.end(), path_));
    }
    RunningSync(const RunningSync&) = delete;
    RunningSync& operator=(const RunningSync&) = delete;
    bool owner() const { return owner_; }

private:
    std::filesystem::path path_;
    bool owner_ = false;
};

std::int64_t seconds(const Clock& now) {
    return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
}

// Empty fields mean "not known": no row yet, or a row holding only an error. `sync_kind` answers a
// missing `last_id` or `full_at` with a full download.
struct KindState {
    std::optional<std::int64_t> last_id, full_at, details;
};

Result<KindState> read_state(sqlite::Connection& conn, Kind kind) {
    auto stmt = conn.cached("SELECT last_id, full_at, details FROM state WHERE kind = ?1");
    if (!stmt) return fail(db_error(stmt.error()));
    if (auto bound = stmt->bind_text(1, kind_text(kind)); !bound) return fail(db_error(bound.error()));
    auto row = stmt->step();
    if (!row) return fail(db_error(row.error()));
    if (!*row) return KindState{};
    return KindState{stmt->optional_integer(0), stmt->optional_integer(1), stmt->optional_integer(2)};
}

// Statement errors leave the lambda as they are and pass through `db_error` once, after the
// transaction. Entries and `state` row share that transaction, so `last_id` does not move ahead of
// the entries it stands for.
Result<void> store_kind(sqlite::Connection& conn, Kind kind, bool full, const std::vector<SyncEntry>& entries,
                        std::int64_t last_id, std::int64_t now, bool details, ProgressJob& progress) {
    auto stored = sqlite::transaction(conn, [&]() -> Result<void> {
        // Only a full list may clear the old rows, which is how numbers gone from the service
        // disappear. A partial list adds or replaces.
        if (full) {
            auto erase = conn.cached("DELETE FROM entries WHERE kind = ?1");
            if (!erase) return fail(erase.error());
            if (auto ran = erase->bind_text(1, kind_text(kind)); !ran) return ran;
            if (auto ran = erase->run(); !ran) return ran;
        }
        auto insert = conn.cached(
            "INSERT OR REPLACE INTO entries (kind, msisdn, id, added_at, source) VALUES (?1, ?2, ?3, ?4, ?5)");
        if (!insert) return fail(insert.error());
        // Bound once for all rows; the loop binds only parameters 2 to 5.
        if (auto bound = insert->bind_text(1, kind_text(kind)); !bound) return bound;
        std::size_t written = 0;
        for (const SyncEntry& e : entries) {
            Result<void> step = insert->bind_text(2, e.msisdn);
            // An absent value is bound as null explicitly, otherwise the previous entry's value
            // could remain in the parameter. Each step runs only if the one before succeeded.
            if (step) step = e.id ? insert->bind_int(3, *e.id) : insert->bind_null(3);
            if (step) step = e.added_at ? insert->bind_int(4, *e.added_at) : insert->bind_null(4);
            if (step) step = e.source ? insert->bind_text(5, *e.source) : insert->bind_null(5);
            if (step) step = insert->run();
            if (!step) return step;
            // With 2500 entries, progress is reported at 1000, 2000 and 2500.
            if (++written % kProgressEvery == 0 || written == entries.size()) progress.set_done(written);
        }
        auto state = conn.cached(
            "INSERT INTO state (kind, last_id, synced_at, full_at, error, details) VALUES (?1, ?2, ?3, ?4, NULL, ?5) "
            "ON CONFLICT(kind) DO UPDATE SET last_id = excluded.last_id, synced_at = excluded.synced_at, "
            "full_at = COALESCE(excluded.full_at, state.full_at), error = NULL, "
            "details = COALESCE(excluded.details, state.details)");
        if (!state) return fail(state.error());
        Result<void> step = state->bind_text(1, kind_text(kind));
        if (step) step = state->bind_int(2, last_id);
        if (step) step = state->bind_int(3, now);
        // A partial run binds null for `full_at` and `details`, and COALESCE then keeps the stored
        // values. Writing `now` here would postpone the next full download each time.
        if (step) step = full ? state->bind_int(4, now) : state->bind_null(4);
        if (step) step = full ? state->bind_int(5, details ? 1 : 0) : state->bind_null(5);
        if (step) step = state->run();
        return step;
    });
    if (!stored) return fail(db_error(stored.error()));
    return {};
}

Result<void> sync_kind(sqlite::Connection& conn, const tolapi::ApiContext& context, Kind kind, bool force,
                       ProgressJob& progress, const Clock& now) {
    progress.set_phase(kind, "download", 0);
    auto state = read_state(conn, kind);
    if (!state) return fail(state.error());
    // Read once, before the download, so the age test and the stored times use the same instant.
    const std::int64_t at = seconds(now);
    bool full = !state->last_id || force || !state->full_at || at - *state->full_at > kFullEvery;
    std::int64_t lastid = full ? 0 : *state->last_id;
    auto got = download(context, kind, lastid);
    if (!got) return fail(got.error());
    // A service that starts giving details gets the whole list again, to fill the dates and sources.
    if (!full && got->details == "1" && state->details != 1) {
        full = true;
        lastid = 0;
        // Drops the first list before the second download, so that two full lists are not held in
        // memory together.
        got->entries = std::vector<SyncEntry>{};
        got = download(context, kind, 0);
        if (!got) return fail(got.error());
    }
    auto& entries = got->entries;
    if (!entries) return fail(entries.error());
    progress.set_phase(kind, "store", entries->size());
    // Starting from the requested identifier keeps it when the reply is empty. From 120, entries
    // with identifiers 118, none and 125 give 125.
    std::int64_t last_id = lastid;
    for (const SyncEntry& e : *entries)
        if (e.id) last_id = std::max(last_id, *e.id);
    return store_kind(conn, kind, full, *entries, last_id, at, got->details == "1", progress);
}

std::string kind_failure(Kind kind, std::string_view error) {
    if (kind == Kind::blacklist)
        return i18n::say("Synchronisation des désabonnés (STOP) impossible : {e}", {{"e", error}});
    return i18n::say("Synchronisation de la liste des numéros invalides (NPAI) impossible : {e}", {{"e", error}});
}

}  // namespace

// Fails only when the transfer does; a reply that arrived but could not be read is an error inside
// `entries`. `finish` is reached only after a transfer without error.
Result<Download> download(const tolapi::ApiContext& context, Kind kind, std::int64_t lastid) {
    ReplyStream reply;
    const tolapi::Query query{{"lastid", std::to_string(lastid)}, {"details", "1"}};
    auto details = tolapi::get_streamed_with_header(context, kind_path(kind), query, "x-tolvix-details",
                                                    [&](std::string_view bytes) { return reply.feed(bytes); },
                                                    kMaxReplyBytes);
    if (!details) return fail(details.error());
    return Download{reply.finish(), std::move(*details)};
}

Result<bool> sync(const std::filesystem::path& path, const tolapi::ApiContext& context, bool force,
                  ProgressJob& progress, const Clock& now) {
    // Declared before the connection, so destroyed after it: the database is closed before the
    // path becomes free again.
    RunningSync guard(path);
    if (!guard.owner()) return false;
    auto conn = open_db(path);
    if (!conn) return fail(conn.error());
    for (Kind kind : kKinds) {
        auto done = sync_kind(*conn, context, kind, force, progress, now);
        if (done) continue;
        // Handed back unchanged and not recorded in `state`, so the caller can still compare it
        // with the constant.
        if (done.error() == tolapi::AUTH_RETRY) return fail(done.error());
        // On an existing row only `error` changes, so the next run resumes from the same
        // `last_id`. The row keeps the raw error, while the caller receives the translated
        // sentence.
        auto record = conn->cached(
            "INSERT INTO state (kind, error) VALUES (?1, ?2) ON CONFLICT(kind) DO UPDATE SET error = excluded.error");
        Result<void> step = record ? Result<void>{} : Result<void>(fail(record.error()));
        if (step) step = record->bind_text(1, kind_text(kind));
        if (step) step = record->bind_text(2, done.error());
        if (step) step = record->run();
        if (!step) return fail(db_error(step.error()));
        return fail(kind_failure(kind, done.error()));
    }
    return true;
}

}  // namespace tolvix::blocklists
