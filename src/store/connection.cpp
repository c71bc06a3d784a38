/*
 * Opens a campaign's SQLite connections, read-write for the document and read-only for a reader
 * with its own snapshot, and supplies what the store runs on them. Both ways of opening apply the
 * same two settings before the connection is handed over. The SQL fold functions exist only on a
 * connection that went through register_fold. The saved point is a stored copy of the connection's
 * running change count, which is_modified later compares with the current one.
 */
#include "store/connection.h"

#include <sqlite3.h>
#include <unistd.h>

#include "base/utf8.h"
#include "i18n/i18n.h"
#include "store/files/files.h"
#include "results/fold.h"

namespace tolvix {

namespace store {

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The exchange leaves -1 in the other object, so a descriptor has one owner and is closed once.
// Without the self-check, an assignment to itself would close the descriptor it is about to keep.
OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::string file_error(std::string_view sqlite_error) {
    return i18n::say("Erreur du fichier de campagne : {e}", {{"e", sqlite_error}});
}

// Failures come back without the wording that file_error adds in open_reader.
Result<sqlite::Connection> open_campaign_connection(const std::filesystem::path& path) {
    auto conn = files::open_connection(
        path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!conn) return conn;
    // A crafted file could carry triggers or views that call functions, or invite writes to the schema
    // table; neither must run with this program's rights.
    if (sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK ||
        sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK)
        return fail(conn->last_error());
    return conn;
}

Result<sqlite::Connection> open_reader(CampaignDoc& doc) {
    if (doc.conn.in_transaction())
        return fail(i18n::say("Erreur interne : {e}", {{"e", "lecture à part pendant une transaction"}}));
    return open_reader(doc.work_path);
}

Result<sqlite::Connection> open_reader(const std::filesystem::path& work_path) {
    auto conn = files::open_connection(work_path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!conn) return fail(file_error(conn.error()));
    if (sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK ||
        sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK)
        return fail(file_error(conn->last_error()));
    // A deferred transaction takes its snapshot at its first read.
    if (auto begun = conn->exec("BEGIN"); !begun) return fail(file_error(begun.error()));
    // The count is not used. Stepping the query is the first read, so the snapshot is fixed here
    // and not at the caller's first query. The transaction is still open on return.
    auto first = conn->prepare("SELECT COUNT(*) FROM sqlite_schema");
    if (!first) return fail(file_error(first.error()));
    if (auto read = first->step(); !read) return fail(file_error(read.error()));
    return conn;
}

namespace {

void tol_fold(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // The type is tested first because sqlite3_value_text would turn a number into text: the
    // integer 12 gives the empty text here, whereas tol_fold_cells takes it as "12".
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
        return;
    }
    const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    std::string_view text(data ? data : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    if (!base::valid_utf8(text)) {
        sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
        return;
    }
    // Most cells are already lower-case ASCII: they come back as they are, without a copy.
    bool unchanged = true;
    // "abc 12" passes this test; "Abc" and "é" go on to the full fold. The shortcut is right only
    // as long as results::fold leaves lower-case ASCII unchanged.
    for (unsigned char c : text)
        if (c >= 0x80 || (c >= 'A' && c <= 'Z')) {
            unchanged = false;
            break;
        }
    if (unchanged) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    std::string folded = results::fold(text);
    // SQLITE_TRANSIENT makes SQLite take its own copy, since folded is destroyed on return.
    sqlite3_result_text64(ctx, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// tol_fold_cells(a, b, ...) = tol_fold(a || char(1) || b || ...), without the intermediate texts that SQLite's
// concatenation allocates for every cell of every row.
void tol_fold_cells(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // The buffer keeps its capacity from row to row, hence the clear, and there is one per thread
    // because connections may run on several threads.
    thread_local std::string joined;
    joined.clear();
    for (int i = 0; i < argc; ++i) {
        // One NULL empties the whole result, just as || with a NULL gives NULL, which tol_fold
        // turns into the empty text.
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
            return;
        }
        // The separator keeps cell borders visible: "ab" and "c" do not join into the same text as
        // "a" and "bc".
        if (i) joined += '\x01';
        const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
        joined.append(data ? data : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[i])));
    }
    if (!base::valid_utf8(joined)) {
        sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
        return;
    }
    std::string folded = results::fold(joined);
    sqlite3_result_text64(ctx, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

Result<void> register_fold(sqlite::Connection& conn) {
    int rc = sqlite3_create_function_v2(conn.raw(), "tol_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                        tol_fold, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(conn.raw(), "tol_fold_cells", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                        nullptr, tol_fold_cells, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(file_error(conn.last_error()));
    return {};
}

// Zero or a negative number turns automatic write-backs off.
void set_checkpoint_pages(CampaignDoc& doc, int pages) { sqlite3_wal_autocheckpoint(doc.conn.raw(), pages); }

void mark_saved(CampaignDoc& doc) {
    // The count only grows: writing former values back after a save raises it again and does not
    // restore it.
    doc.saved_changes = doc.conn.total_changes();
    doc.saved_depth = doc.undo_steps.size();
}

bool is_modified(const CampaignDoc& doc) { return doc.modified_mark || doc.conn.total_changes() != doc.saved_changes; }

Result<void> vacuum_into(CampaignDoc& doc, const std::filesystem::path& destination) {
    std::string text = destination.string();
    // The path is bound as an SQL text, which must be UTF-8, while a file name here can hold other
    // bytes.
    if (!base::valid_utf8(text)) return fail(i18n::say("Chemin de fichier non pris en charge."));
    if (auto copied = files::vacuum_into(doc.conn, text); !copied)
        return fail(i18n::say("Enregistrement impossible : {e}", {{"e", copied.error()}}));
    return {};
}

}  // namespace store

}  // namespace tolvix
