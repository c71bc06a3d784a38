// The log, temp.undolog, and the tables that keep values beside its entries.
#include "store/undo/journal.h"

#include <algorithm>

#include "i18n/i18n.h"
#include "store/connection.h"
#include "store/undo/entries.h"
#include "store/undo/undo.h"

namespace tolvix::undo::detail {

namespace {

// Binds the step's ends as ?1 and ?2. The range excludes from_seq and includes to_seq: a step from
// 4 to 7 covers the entries 5, 6 and 7, and the next one can start from 7 without sharing an
// entry.
Result<void> run_range(store::CampaignDoc& doc, std::string_view sql, const store::UndoStep& step) {
    auto stmt = doc.conn.cached(sql);
    if (!stmt) return fail(store::file_error(stmt.error()));
    if (auto bound = stmt->bind_values(step.from_seq, step.to_seq); !bound) return fail(store::file_error(bound.error()));
    if (auto ran = stmt->run(); !ran) return fail(store::file_error(ran.error()));
    return {};
}

constexpr std::string_view kDeleteRange = "DELETE FROM temp.undolog WHERE seq > ?1 AND seq <= ?2";
// Kept values have their entry's seq as rowid, so the range that clears the log clears them too.
constexpr std::string_view kDeleteKeptRange = "DELETE FROM temp.undorows WHERE rowid > ?1 AND rowid <= ?2";
constexpr std::string_view kDeleteOldRange = "DELETE FROM temp.undoold WHERE rowid > ?1 AND rowid <= ?2";

const std::string kSetAsideSeqs =
    "SELECT seq FROM temp.undolog WHERE seq > ?1 AND seq <= ?2 AND " + std::string(kHasSetAside);

}  // namespace

Result<std::int64_t> single_integer(store::CampaignDoc& doc, std::string_view sql) {
    auto stmt = doc.conn.cached(sql);
    if (!stmt) return fail(store::file_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return fail(store::file_error(row.error()));
    // No row counts as 0, which a caller cannot tell from a stored 0.
    const std::int64_t value = *row ? stmt->integer(0) : 0;
    // The statement is cached and outlives this call: left on its row it would stay an open read,
    // and SQLite refuses to drop a table while one is pending.
    stmt->reset();
    return value;
}

// Collects the first column of every row, in the order the query gives, so `sql` must select the
// name first.
Result<std::vector<std::string>> table_columns(store::CampaignDoc& doc, std::string_view sql) {
    auto stmt = doc.conn.prepare(sql);
    if (!stmt) return fail(store::file_error(stmt.error()));
    std::vector<std::string> names;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(store::file_error(row.error()));
        if (!*row) return names;
        names.push_back(stmt->text(0));
    }
}

Result<std::vector<std::string>> recipient_columns(store::CampaignDoc& doc) {
    return table_columns(doc, "SELECT name FROM pragma_table_info('recipients') ORDER BY cid");
}

Result<std::vector<std::string>> known_recipient_columns(store::CampaignDoc& doc) {
    auto columns = recipient_columns(doc);
    if (!columns) return columns;
    // One unknown name refuses the whole list, because column names are joined into SQL text
    // unquoted, as column_list and Batch::sql do.
    for (const auto& name : *columns)
        if (!known_column(name))
            return fail(i18n::say("Colonne inattendue dans la liste : « {bad} ».", {{"bad", name}}));
    return columns;
}

// Uses the ", " that the reader of logged insertions expects between names; the entries that list
// changed columns use a bare comma instead.
std::string column_list(const std::vector<std::string>& columns) {
    std::string list;
    for (const auto& name : columns) {
        if (!list.empty()) list += ", ";
        list += name;
    }
    return list;
}

Result<bool> trigger_there(store::CampaignDoc& doc, std::string_view name) {
    // Looks in the temp schema, where the undo triggers are created; a trigger of that name in the
    // main database would not count.
    auto stmt = doc.conn.cached(
        "SELECT EXISTS (SELECT 1 FROM temp.sqlite_schema WHERE type = 'trigger' AND name = ?1)");
    if (!stmt) return fail(store::file_error(stmt.error()));
    if (auto bound = stmt->bind(1, std::string(name)); !bound) return fail(store::file_error(bound.error()));
    auto row = stmt->step();
    if (!row) return fail(store::file_error(row.error()));
    const bool there = *row && stmt->integer(0) != 0;
    stmt->reset();
    return there;
}

// Leaves the seq to SQLite. Takes the connection rather than the document, since a Batch holds
// nothing else.
Result<void> append(sqlite::Connection& conn, const std::string& text) {
    auto log = conn.cached("INSERT INTO temp.undolog (sql) VALUES (?1)");
    if (!log) return fail(store::file_error(log.error()));
    if (auto bound = log->bind(1, text); !bound) return fail(store::file_error(bound.error()));
    if (auto ran = log->run(); !ran) return fail(store::file_error(ran.error()));
    return {};
}

// For an entry whose seq must be known before it is written, as when a set-aside table is named
// after it; next_seq supplies an unused number.
Result<void> append_at(sqlite::Connection& conn, std::int64_t seq, const std::string& text) {
    auto log = conn.cached("INSERT INTO temp.undolog (seq, sql) VALUES (?1, ?2)");
    if (!log) return fail(store::file_error(log.error()));
    if (auto bound = log->bind_values(seq, text); !bound) return fail(store::file_error(bound.error()));
    if (auto ran = log->run(); !ran) return fail(store::file_error(ran.error()));
    return {};
}

// The log's own maximum falls when entries are dropped, while temp.sqlite_sequence remembers the
// highest seq used. With last_seq at 12, the sequence at 15 and the log at 9, the result is 16. A
// reused number could meet a table or kept row of an older entry. Before the first insertion the
// sequence has no row, which COALESCE turns into 0.
Result<std::int64_t> next_seq(store::CampaignDoc& doc) {
    auto sequence = single_integer(doc, "SELECT COALESCE(MAX(seq), 0) FROM temp.sqlite_sequence WHERE name = 'undolog'");
    if (!sequence) return Error(sequence.error());
    return std::max({doc.last_seq, *sequence, max_seq(doc)}) + 1;
}

std::string set_aside_table(std::int64_t seq) { return "temp.undo_set_" + std::to_string(seq); }

// Returns the statements instead of running them, because the tables cannot be dropped while the
// log is still being read. Entries 5 and 7 of such kinds in the range after 4 up to 7 give two
// DROP statements; a range without any gives an empty text.
Result<std::string> drop_set_aside_sql(store::CampaignDoc& doc, std::int64_t from, std::int64_t to) {
    auto stmt = doc.conn.cached(kSetAsideSeqs);
    if (!stmt) return fail(store::file_error(stmt.error()));
    if (auto bound = stmt->bind_values(from, to); !bound) return fail(store::file_error(bound.error()));
    std::string sql;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(store::file_error(row.error()));
        if (!*row) break;
        sql += "DROP TABLE IF EXISTS " + set_aside_table(stmt->integer(0)) + ";\n";
    }
    stmt->reset();
    return sql;
}

Result<void> drop_set_aside(store::CampaignDoc& doc, std::int64_t from, std::int64_t to) {
    auto sql = drop_set_aside_sql(doc, from, to);
    if (!sql) return Error(sql.error());
    // Most steps need not have set-aside tables, and an empty text means there is nothing to run.
    if (sql->empty()) return {};
    if (auto dropped = doc.conn.exec(*sql); !dropped) return fail(store::file_error(dropped.error()));
    return {};
}

Result<void> drop_entries(store::CampaignDoc& doc, const store::UndoStep& step) {
    // The set-aside tables go first, as their names come from the seqs still in the log: once the
    // entries are deleted, nothing here could find the tables again. The first failure ends the
    // work, with the earlier deletions already made.
    if (auto dropped = drop_set_aside(doc, step.from_seq, step.to_seq); !dropped) return dropped;
    if (auto dropped = run_range(doc, kDeleteRange, step); !dropped) return dropped;
    if (auto dropped = run_range(doc, kDeleteKeptRange, step); !dropped) return dropped;
    return run_range(doc, kDeleteOldRange, step);
}

}  // namespace tolvix::undo::detail

namespace tolvix::undo {

bool known_column(std::string_view name) {
    using detail::kFixedColumns;
    if (std::find(kFixedColumns.begin(), kFixedColumns.end(), name) != kFixedColumns.end()) return true;
    // "c12" passes, while "c" alone and "c1x" do not.
    if (name.size() < 2 || name[0] != 'c') return false;
    return std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t max_seq(store::CampaignDoc& doc) {
    // An empty log gives 0 as well, so 0 does not tell it from a failure; next_seq therefore takes
    // the larger of this and two other marks.
    auto stmt = doc.conn.cached("SELECT COALESCE(MAX(seq), 0) FROM temp.undolog");
    if (!stmt) return 0;
    auto row = stmt->step();
    if (!row || !*row) return 0;
    return stmt->integer(0);
}

Result<void> drop_range(store::CampaignDoc& doc, const std::vector<store::UndoStep>& steps) {
    // Each step is dropped by its own range, so entries lying between two steps stay in the log. A
    // failure leaves the steps before it dropped and those after it untouched.
    for (const auto& step : steps)
        if (auto dropped = detail::drop_entries(doc, step); !dropped) return dropped;
    return {};
}

}  // namespace tolvix::undo
