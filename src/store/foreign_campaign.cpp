/*
 * Streams the recipients of another campaign file to a callback and returns the labels of its user
 * columns. The connection is hardened and the format checked before any table is queried. The list
 * of columns is then read to build one SELECT, whose rows go to the callback one at a time. Labels
 * and cells share the same order, so label i describes cell i + 1, after the phone.
 */
#include "store/foreign_campaign.h"

#include <sqlite3.h>

#include <cstdio>
#include <memory>

#include "i18n/i18n.h"
#include "store/files/files.h"
#include "store/schema/schema.h"

namespace tolvix::store {
namespace {

using StmtPtr = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

Result<StmtPtr> prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return fail(sqlite3_errmsg(db));
    }
    return StmtPtr(raw, sqlite3_finalize);
}

// The text is fetched before its length, since the fetch may convert the value and change its byte
// count. The view points into the statement's memory and dies at its next step.
std::string_view column_text(sqlite3_stmt* stmt, int col) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))) : std::string_view{};
}

constexpr std::string_view kTablesCheck =
    "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN ('columns', 'recipients')";
// The id breaks ties between equal positions, so the order stays the same from one read to the
// next.
constexpr std::string_view kColumns = "SELECT id, label FROM columns ORDER BY position, id";

}  // namespace

Result<std::vector<std::string>> read_foreign_recipients(const std::filesystem::path& path, const ForeignRow& row) {
    auto conn = files::open_connection(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!conn) return fail(i18n::say("Ouverture impossible : {e}", {{"e", conn.error()}}));
    sqlite3* db = conn->raw();
    // A crafted file's triggers, views or schema must not run anything with this program's rights.
    if (sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK ||
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK)
        return fail(i18n::say("Ouverture impossible : {e}", {{"e", sqlite3_errmsg(db)}}));
    if (auto ok = schema::check_format(*conn); !ok) return fail(std::move(ok.error()));

    // Views named like the tables would pass the format check and change what the queries read.
    auto check = prepare(db, std::string(kTablesCheck));
    if (!check) return fail(std::move(check.error()));
    // An aggregate without GROUP BY gives exactly one row, so anything else here is an error.
    if (sqlite3_step(check->get()) != SQLITE_ROW) return fail(sqlite3_errmsg(db));
    if (sqlite3_column_int64(check->get(), 0) != 2)
        return fail(i18n::say("Erreur du fichier de campagne : {e}", {{"e", "columns, recipients"}}));

    std::vector<std::string> labels;
    auto columns = prepare(db, std::string(kColumns));
    if (!columns) return fail(std::move(columns.error()));
    // Column ids 3 and 7 give: SELECT phone, COALESCE("c3", ''), COALESCE("c7", '') FROM
    // recipients ORDER BY id.
    std::string select = "SELECT phone";
    int rc;
    while ((rc = sqlite3_step(columns->get())) == SQLITE_ROW) {
        // Only an integer id may enter the query text; a text id would be SQL of the file's choosing.
        if (sqlite3_column_type(columns->get(), 0) != SQLITE_INTEGER)
            return fail(i18n::say("Erreur du fichier de campagne : {e}", {{"e", "columns.id"}}));
        char id[32];
        std::snprintf(id, sizeof id, "%lld", static_cast<long long>(sqlite3_column_int64(columns->get(), 0)));
        select += ", COALESCE(\"c";
        select += id;
        select += "\", '')";
        // The label is copied, as its view would not outlive the next step.
        labels.emplace_back(column_text(columns->get(), 1));
    }
    // The loop also stops on a read error, which must not pass for a complete list of columns.
    if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db));
    select += " FROM recipients ORDER BY id";

    auto recipients = prepare(db, select);
    if (!recipients) return fail(std::move(recipients.error()));
    const int width = static_cast<int>(labels.size()) + 1;
    // One buffer serves all the rows, so a callback that keeps a cell must copy its text.
    std::vector<std::string_view> cells(labels.size() + 1);
    while ((rc = sqlite3_step(recipients->get())) == SQLITE_ROW) {
        for (int c = 0; c < width; ++c) cells[c] = column_text(recipients->get(), c);
        row(cells);
    }
    // Rows already handed to the callback are not taken back when a later step fails: the caller
    // must drop them on an error.
    if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db));
    return labels;
}

}  // namespace tolvix::store
