/*
 * Keeps a local copy of an account's lists in one SQLite file per account. open_account turns the
 * account into a path and makes its folder, without touching the database; open_db then opens or
 * creates that file and brings its tables up to date before anyone reads. Readers such as
 * read_entries open their own connection on each call, so no state is shared in memory. Errors
 * come back as Result texts, with database errors wrapped by db_error.
 */
#include "blocklists/database.h"

#include <openssl/sha.h>
#include <sqlite3.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "i18n/i18n.h"

namespace tolvix::blocklists {

namespace {

constexpr std::string_view kUnknownAccount = "Compte inconnu : connectez-vous pour consulter les listes.";
// Keeps the whole name well under the 255 bytes a file name may take.
constexpr std::size_t kReadableMax = 64;

// Tables of an earlier schema are dropped, not converted, so their entries and synchronisation
// dates are lost and the lists count as never synchronised. The line breaks inside the text are
// needed: each ends an SQL comment that would otherwise swallow the columns after it.
constexpr std::string_view kSchema =
    "DROP TABLE IF EXISTS entries; DROP TABLE IF EXISTS state; "
    "CREATE TABLE IF NOT EXISTS entries ("
    "kind TEXT NOT NULL, "
    "msisdn TEXT NOT NULL, "
    "id INTEGER, "
    "added_at INTEGER, -- date d'ajout, secondes Unix (UTC) ; NULL quand le service ne la donne pas\n"
    "source TEXT, -- origine : sms, detected, manual, ou le mot du service ; NULL quand inconnue\n"
    "PRIMARY KEY (kind, msisdn)) WITHOUT ROWID; "
    "CREATE TABLE IF NOT EXISTS state ("
    "kind TEXT PRIMARY KEY, "
    "last_id INTEGER, "
    "synced_at INTEGER, "
    "full_at INTEGER, "
    "error TEXT, "
    "details INTEGER -- 1 : le dernier rechargement complet avait tous ses détails ; 0 sinon\n"
    "); "
    "PRAGMA user_version = 2;";

bool blank(std::string_view text) {
    for (unsigned char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    return true;
}

// The UTF-8 lead byte starts one scalar value; continuation bytes add nothing to the readable part.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

Result<std::int64_t> user_version(sqlite::Connection& conn) {
    auto stmt = conn.prepare("PRAGMA user_version");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    return *row ? stmt->integer(0) : 0;
}

Result<void> upgrade(sqlite::Connection& conn) {
    // Two first openings at once both want the new file's exclusive lock to leave the rollback journal; SQLite
    // answers one of them "busy" at once rather than let them wait on each other, so that one tries again.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        auto wal = conn.exec("PRAGMA journal_mode = WAL;");
        if (wal) break;
        // The mask reduces an extended code to its primary one, so each variety of busy is
        // retried; another error, or five seconds gone by, returns the failure.
        if ((sqlite3_extended_errcode(conn.raw()) & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() > until)
            return wal;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto version = user_version(conn);
    if (!version) return fail(version.error());
    // A file of a newer version is left as it is. This first read takes no write lock, which
    // spares the usual opening from waiting for a writer.
    if (*version >= kSchemaVersion) return {};
    // IMMEDIATE takes the write lock now, so the version read next cannot change before the tables
    // are built. The version number is set in the same transaction, so tables and number appear
    // together or not at all.
    if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun) return begun;
    auto again = user_version(conn);
    Result<void> done = again ? Result<void>{} : Result<void>(fail(again.error()));
    // Another connection may have built the tables while this one waited for the write lock.
    if (done && *again < kSchemaVersion) done = conn.exec(kSchema);
    if (done) done = conn.exec("COMMIT");
    // Some SQLite errors have already ended the transaction, and a ROLLBACK would then fail.
    if (!done && conn.in_transaction()) (void)conn.exec("ROLLBACK");
    return done;
}

}  // namespace

// These words are the stored values of the kind column, and load_blocked_numbers compares against
// "bouncelist" literally; changing one means changing both and the existing files.
std::string_view kind_text(Kind kind) { return kind == Kind::blacklist ? "blacklist" : "bouncelist"; }
std::string_view kind_path(Kind kind) { return kind == Kind::blacklist ? "/blacklist" : "/bouncelist"; }
std::string_view kind_word(Kind kind) { return kind == Kind::blacklist ? "desabonnes" : "npai"; }

std::string db_error(std::string_view sqlite_error) {
    return i18n::say("Copie locale des listes : {e}", {{"e", sqlite_error}});
}

std::string account_file_name(std::string_view account) {
    std::string name;
    for (unsigned char c : account) {
        if (continuation(c)) continue;
        // Each non-ASCII character counts as one underscore, as its continuation bytes are
        // skipped: "été" becomes "_t_".
        if (name.size() >= kReadableMax) break;
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        name += kept ? static_cast<char>(c) : '_';
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The hash covers the raw account bytes, so "a b" and "a_b", both readable as "a_b", get
    // different files. Eight bytes give 16 hex digits, for a name of at most 81 bytes before
    // ".db".
    SHA256(reinterpret_cast<const unsigned char*>(account.data()), account.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    name += '.';
    for (int i = 0; i < 8; ++i) {
        name += kHex[digest[i] >> 4];
        name += kHex[digest[i] & 15];
    }
    return name;
}

Result<std::filesystem::path> open_account(const std::filesystem::path& work_folder, std::string_view account) {
    if (blank(account)) return fail(i18n::say(kUnknownAccount));
    auto app = work_folder.parent_path();
    // A one-part relative folder such as "work" has an empty parent, so the lists go inside it;
    // "/x/work" gives "/x/lists".
    if (app.empty()) app = work_folder;
    const auto folder = app / "lists";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(i18n::say("Dossier des listes inaccessible : {e}", {{"e", ec.message()}}));
    return folder / (account_file_name(account) + ".db");
}

// Creates a missing file, so a caller that must not do so checks for it first.
Result<sqlite::Connection> open_db(const std::filesystem::path& path) {
    auto conn = sqlite::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!conn) return fail(db_error(conn.error()));
    if (auto ready = upgrade(*conn); !ready) return fail(db_error(ready.error()));
    return conn;
}

// Only computes the path, beside the lists folder; nothing is created here.
std::filesystem::path backup_folder(const std::filesystem::path& work_folder) {
    auto app = work_folder.parent_path();
    if (app.empty()) app = work_folder;
    return app / "Sauvegardes";
}

Result<std::vector<StoredEntry>> read_entries(const std::filesystem::path& path, Kind kind) {
    auto conn = open_db(path);
    if (!conn) return fail(conn.error());
    // The primary key (kind, msisdn) already holds the rows in this order. Numbers sort as text,
    // so "3312" comes before "34".
    auto stmt = conn->cached("SELECT msisdn, added_at, source FROM entries WHERE kind = ?1 ORDER BY msisdn");
    if (!stmt) return fail(db_error(stmt.error()));
    if (auto bound = stmt->bind_text(1, kind_text(kind)); !bound) return fail(db_error(bound.error()));
    std::vector<StoredEntry> out;
    for (;;) {
        auto row = stmt->step();
        // A failure midway returns the error alone; the rows read so far are discarded.
        if (!row) return fail(db_error(row.error()));
        if (!*row) return out;
        out.push_back({stmt->text(0), stmt->optional_integer(1), stmt->optional_text(2)});
    }
}

}  // namespace tolvix::blocklists
