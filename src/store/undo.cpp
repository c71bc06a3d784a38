// The undo log, temp.undolog, holds one inverse statement per changed row, seq ascending; the triggers append
// them and nothing else writes there but the bulk insertion's ranged deletions, the deletion of every row or of a
// bulk insertion's range when it is replayed (one entry "PUT BACK <count>", the rows kept whole in
// temp.undo_set_<seq>, a table of the recipients' form that lives and goes with its entry), kept_update (one
// entry "SET BACK <count> <columns>", the old values kept in temp.undo_set_<seq> by id, which its replay keeps
// the same way in turn), a replay that puts back every row of an empty list (which logs the one entry "DELETE
// FROM recipients" as their reversal) and unlogged_update, whose one entry "UNLOGGED" stands for rows changed
// outside any step and replays as nothing (while it runs, the update trigger reads the connection's flag
// tol_undo_quiet() and logs nothing). A new entry takes a seq above any the log has held. Apart from those
// set-aside rows, a deleted row is logged as
// "RESTORE <id>" and its values are kept in temp.undorows under the entry's seq as rowid, with the columns of
// recipients in their order: copying the values costs far less than quoting them into an INSERT text. An
// updated row is logged as "REVERT <id> <columns>" and the old values of those columns are kept the same way in
// temp.undoold: a value goes back byte for byte, a NUL character included, which a quoted text would cut. Every
// statement that drops log entries drops their kept rows too. The kept tables gain the columns a step creates
// and never lose one: a step undone keeps the values its redo puts back.
//
// A step may also hold what its rows need around them: the user columns it created (undo drops them after the
// rows, redo makes them again before) and the settings it changed (the linked source), as texts before and
// after. pending_columns and pending_settings gather them while the step is recorded.
//
// last_seq: every log entry at or below it belongs to a step or has been dropped; the entries above it are the
//   changes made since, not yet given to any step.
//
// pending_label: set from begin_step to the next commit_step. While it is set the entries above last_seq are
//   that step's; commit_step pushes them as (last_seq, newest] under the label, and the redo stack goes. When
//   it is not set, entries above last_seq are a change outside any step: the next commit ends the history.
//
// saved_depth: the depth of the undo stack at which the rows are as last saved, or none when no depth is (the
//   saved point was dropped with the oldest step, or a new step came after undoing past it). Undo or redo back
//   to that depth marks the campaign saved again.
//
// The history (both stacks, saved_depth and the log) ends when the triggers are installed (opening, a column
// added or deleted by the user), and when a change outside any step is committed. The stacks keep at most kMaxSteps steps.
#include "store/undo.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "i18n/i18n.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/functions_stored/functions.h"
#include "store/schema/schema.h"
#include "store/states.h"
#include "store/transaction.h"
#include "store/view.h"

namespace tolvix::undo {

namespace {

constexpr std::size_t kMaxSteps = 100;

constexpr std::string_view kCreateInsertTrigger =
    "CREATE TEMP TRIGGER IF NOT EXISTS undo_ins AFTER INSERT ON main.recipients BEGIN\n"
    "   INSERT INTO undolog (sql) VALUES ('DELETE FROM recipients WHERE id=' || new.id);\n"
    " END;";
constexpr std::string_view kDropInsertTrigger = "DROP TRIGGER IF EXISTS temp.undo_ins";
constexpr std::string_view kUnlogged = "UNLOGGED";
constexpr std::string_view kUpdateTriggerLogs =
    "SELECT EXISTS (SELECT 1 FROM temp.sqlite_schema WHERE type = 'trigger' AND name = 'undo_upd')";
constexpr std::string_view kSetQuiet = "SELECT tol_undo_quiet(?1)";
constexpr std::string_view kDropTriggers =
    "DROP TRIGGER IF EXISTS temp.undo_ins; DROP TRIGGER IF EXISTS temp.undo_del; DROP TRIGGER IF EXISTS "
    "temp.undo_upd;";

constexpr std::array<std::string_view, 15> kFixedColumns = {
    "id",     "token",         "phone",  "msisdn",     "country",    "number_ok",      "mobile",    "highlight",
    "block_reason", "block_seen_at", "source", "created_at", "updated_at", "sent_marked_at", "sent_reset"};

// SQLite refuses expressions nested deeper than 1,000, and a left-deep chain of 2,000 columns is that deep:
// the pieces are joined as a balanced tree instead. The operators are associative, so the result is the same.
std::string balanced(const std::vector<std::string>& items, std::size_t from, std::size_t to, std::string_view op) {
    if (to - from == 1) return items[from];
    std::size_t mid = from + (to - from) / 2;
    std::string out = "(";
    out += balanced(items, from, mid, op);
    out += op;
    out += balanced(items, mid, to, op);
    out += ')';
    return out;
}

std::string balanced(const std::vector<std::string>& items, std::string_view op) {
    return items.empty() ? std::string() : balanced(items, 0, items.size(), op);
}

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
    for (const auto& name : *columns)
        if (!known_column(name))
            return fail(i18n::say("Colonne inattendue dans la liste : « {bad} ».", {{"bad", name}}));
    return columns;
}

std::string column_list(const std::vector<std::string>& columns) {
    std::string list;
    for (const auto& name : columns) {
        if (!list.empty()) list += ", ";
        list += name;
    }
    return list;
}

std::string delete_trigger_text(const std::vector<std::string>& columns) {
    std::string olds;
    for (const auto& name : columns) {
        if (!olds.empty()) olds += ", ";
        olds += "old." + name;
    }
    return "CREATE TEMP TRIGGER undo_del BEFORE DELETE ON main.recipients BEGIN\n"
           "   INSERT INTO undolog (sql) VALUES ('RESTORE ' || old.id);\n"
           "   INSERT INTO undorows (rowid, " +
           column_list(columns) + ") VALUES (last_insert_rowid(), " + olds + ");\n END;";
}

std::string update_trigger_text(const std::vector<std::string>& columns) {
    std::vector<std::string> changed, names;
    std::string kept, kept_olds;
    for (const auto& name : columns) {
        if (name == "id" || name == "block_reason" || name == "block_seen_at") continue;
        const std::string differs = "old." + name + " IS NOT new." + name;
        changed.push_back(differs);
        names.push_back("CASE WHEN " + differs + " THEN '," + name + "' ELSE '' END");
        kept += ", " + name;
        kept_olds += ", CASE WHEN " + differs + " THEN old." + name + " END";
    }
    // The send's flag is read first: while it is up, no row pays for the comparisons.
    std::string sql = "CREATE TEMP TRIGGER undo_upd AFTER UPDATE ON main.recipients WHEN NOT tol_undo_quiet() AND (";
    sql += balanced(changed, " OR ");
    sql += ") BEGIN\n   INSERT INTO undolog (sql) VALUES ('REVERT ' || old.id || ' ' || substr(";
    sql += balanced(names, " || ");
    sql += ", 2));\n   INSERT INTO undoold (rowid, id";
    sql += kept;
    sql += ") VALUES (last_insert_rowid(), old.id";
    sql += kept_olds;
    sql += ");\n END;";
    return sql;
}

// The three triggers for these columns; the kept tables must have them all.
std::string trigger_text(const std::vector<std::string>& columns) {
    return std::string(kCreateInsertTrigger) + "\n" + delete_trigger_text(columns) + "\n" + update_trigger_text(columns);
}

std::string trigger_batch(const std::vector<std::string>& columns) {
    const std::string list = column_list(columns);
    std::string sql = std::string(kDropTriggers);
    sql += "\nCREATE TEMP TABLE IF NOT EXISTS undolog (seq INTEGER PRIMARY KEY AUTOINCREMENT, sql TEXT NOT NULL);\n";
    sql += "DELETE FROM undolog;\n";
    // Untyped columns keep every value as it was stored; the tables follow the columns of the moment.
    sql += "DROP TABLE IF EXISTS temp.undorows;\nCREATE TEMP TABLE undorows (" + list + ");\n";
    sql += "DROP TABLE IF EXISTS temp.undoold;\nCREATE TEMP TABLE undoold (" + list + ");\n";
    sql += trigger_text(columns);
    return sql;
}

// The flag the update trigger reads, one per connection: tol_undo_quiet() reads it, tol_undo_quiet(x) sets it
// and answers what it was. Raising it is a write of no page and no schema, so a statement prepared before it
// stays prepared after it.
void read_quiet(sqlite3_context* ctx, int, sqlite3_value**) {
    sqlite3_result_int(ctx, *static_cast<int*>(sqlite3_user_data(ctx)));
}
void set_quiet(sqlite3_context* ctx, int, sqlite3_value** argv) {
    int* flag = static_cast<int*>(sqlite3_user_data(ctx));
    sqlite3_result_int(ctx, *flag);
    *flag = sqlite3_value_int(argv[0]) != 0;
}

Result<void> register_quiet_flag(store::CampaignDoc& doc) {
    // Defining a function again would expire every statement prepared on the connection.
    if (doc.conn.prepare("SELECT tol_undo_quiet()")) return {};
    auto* flag = new int(0);
    int rc = sqlite3_create_function_v2(doc.conn.raw(), "tol_undo_quiet", 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, flag,
                                        read_quiet, nullptr, nullptr, [](void* p) { delete static_cast<int*>(p); });
    if (rc != SQLITE_OK) return fail(store::file_error(doc.conn.last_error()));
    rc = sqlite3_create_function_v2(doc.conn.raw(), "tol_undo_quiet", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, flag,
                                    set_quiet, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(store::file_error(doc.conn.last_error()));
    return {};
}

Result<void> quiet(store::CampaignDoc& doc, bool up) {
    auto stmt = doc.conn.cached(kSetQuiet);
    if (!stmt) return fail(store::file_error(stmt.error()));
    if (auto bound = stmt->bind_int(1, up ? 1 : 0); !bound) return fail(store::file_error(bound.error()));
    auto row = stmt->step();
    if (!row) return fail(store::file_error(row.error()));
    stmt->reset();
    return {};
}

// In a savepoint, so that a failure keeps the triggers that were there.
Result<void> run_in_savepoint(store::CampaignDoc& doc, const std::string& sql) {
    if (auto opened = doc.conn.exec("SAVEPOINT undo_install"); !opened) return fail(store::file_error(opened.error()));
    if (auto built = doc.conn.exec(sql); !built) {
        (void)doc.conn.exec("ROLLBACK TO undo_install; RELEASE undo_install");
        return fail(store::file_error(built.error()));
    }
    if (auto released = doc.conn.exec("RELEASE undo_install"); !released) {
        (void)doc.conn.exec("ROLLBACK TO undo_install; RELEASE undo_install");
        return fail(store::file_error(released.error()));
    }
    return {};
}

// The triggers again for the columns there are now, the log and the kept values staying: the kept tables gain
// the columns they lack.
Result<void> rebuild_triggers(store::CampaignDoc& doc) {
    auto columns = known_recipient_columns(doc);
    if (!columns) return Error(columns.error());
    auto kept = table_columns(doc, "SELECT name FROM pragma_table_info('undorows', 'temp')");
    if (!kept) return Error(kept.error());
    const std::unordered_set<std::string> have(kept->begin(), kept->end());
    std::string sql = std::string(kDropTriggers) + "\n";
    for (const auto& name : *columns)
        if (!have.contains(name))
            sql += "ALTER TABLE temp.undorows ADD COLUMN " + name + ";\nALTER TABLE temp.undoold ADD COLUMN " + name +
                   ";\n";
    sql += trigger_text(*columns);
    return run_in_savepoint(doc, sql);
}

Result<void> run_range(store::CampaignDoc& doc, std::string_view sql, const store::UndoStep& step) {
    auto stmt = doc.conn.cached(sql);
    if (!stmt) return fail(store::file_error(stmt.error()));
    if (auto bound = stmt->bind_values(step.from_seq, step.to_seq); !bound) return fail(store::file_error(bound.error()));
    if (auto ran = stmt->run(); !ran) return fail(store::file_error(ran.error()));
    return {};
}

constexpr std::string_view kDeleteRange = "DELETE FROM temp.undolog WHERE seq > ?1 AND seq <= ?2";
constexpr std::string_view kDeleteKeptRange = "DELETE FROM temp.undorows WHERE rowid > ?1 AND rowid <= ?2";
constexpr std::string_view kDeleteOldRange = "DELETE FROM temp.undoold WHERE rowid > ?1 AND rowid <= ?2";

Result<void> drop_set_aside(store::CampaignDoc& doc, std::int64_t from, std::int64_t to);

Result<void> drop_entries(store::CampaignDoc& doc, const store::UndoStep& step) {
    if (auto dropped = drop_set_aside(doc, step.from_seq, step.to_seq); !dropped) return dropped;
    if (auto dropped = run_range(doc, kDeleteRange, step); !dropped) return dropped;
    if (auto dropped = run_range(doc, kDeleteKeptRange, step); !dropped) return dropped;
    return run_range(doc, kDeleteOldRange, step);
}

// The reversal of rows restored into an empty list: one deletion of every row, which replays as below.
constexpr std::string_view kDeleteEveryRow = "DELETE FROM recipients";

Result<std::int64_t> single_integer(store::CampaignDoc& doc, std::string_view sql) {
    auto stmt = doc.conn.cached(sql);
    if (!stmt) return fail(store::file_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return fail(store::file_error(row.error()));
    const std::int64_t value = *row ? stmt->integer(0) : 0;
    stmt->reset();
    return value;
}

// A deletion of every row keeps the rows in a temporary table of the recipients' own form, named after the seq
// of its one entry, "PUT BACK <count>": SQLite copies rows between two tables of one form page by page, far
// faster than row by row, in both directions. The table goes with its entry.
constexpr std::string_view kPutBack = "PUT BACK ";

std::string set_aside_table(std::int64_t seq) { return "temp.undo_set_" + std::to_string(seq); }

// An update of many rows keeps the values it overwrites the same way, in a table (id INTEGER PRIMARY KEY, then
// the columns) named after its one entry, "SET BACK <count> <columns>": one UPDATE from the table sets them back,
// keeping the values it overwrites for the reversal in turn.
constexpr std::string_view kSetBack = "SET BACK ";

// The statements that drop the set-aside tables of the entries in (from, to].
Result<std::string> drop_set_aside_sql(store::CampaignDoc& doc, std::int64_t from, std::int64_t to) {
    auto stmt = doc.conn.cached(
        "SELECT seq FROM temp.undolog WHERE seq > ?1 AND seq <= ?2 AND (sql LIKE 'PUT BACK %' OR sql LIKE 'SET BACK %')");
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
    if (sql->empty()) return {};
    if (auto dropped = doc.conn.exec(*sql); !dropped) return fail(store::file_error(dropped.error()));
    return {};
}

// The ids of the rows one statement of the log names, both ends included.
struct IdRange {
    std::int64_t first, last;
};

// Runs `sql`, with the range's ends bound as ?1 and ?2 when it names one.
Result<void> run_ranged(store::CampaignDoc& doc, const std::string& sql, const std::optional<IdRange>& range) {
    if (!range) {
        if (auto ran = doc.conn.exec(sql); !ran) return fail(store::file_error(ran.error()));
        return {};
    }
    auto stmt = doc.conn.prepare(sql);
    if (!stmt) return fail(store::file_error(stmt.error()));
    if (auto bound = stmt->bind_values(range->first, range->last); !bound) return fail(store::file_error(bound.error()));
    if (auto ran = stmt->run(); !ran) return fail(store::file_error(ran.error()));
    return {};
}

// The rows whose ids lie in `range`, or every row, deleted inside the caller's transaction and kept whole under
// one entry; the rows go with the trigger silent: every row by freeing the table's pages rather than row by row,
// a range in one statement instead of one trigger run per row. A range that holds every row goes as every row.
// None when the list's columns are not of the form the kept table is made in: the rows are then left for an
// ordinary deletion.
Result<std::optional<std::uint64_t>> set_aside_rows(store::CampaignDoc& doc, const std::vector<std::string>& columns,
                                                    std::optional<IdRange> range) {
    if (range) {
        auto outside = doc.conn.cached(
            "SELECT EXISTS (SELECT 1 FROM main.recipients WHERE id < ?1) OR EXISTS (SELECT 1 FROM main.recipients "
            "WHERE id > ?2)");
        if (!outside) return fail(store::file_error(outside.error()));
        if (auto bound = outside->bind_values(range->first, range->last); !bound)
            return fail(store::file_error(bound.error()));
        auto row = outside->step();
        if (!row) return fail(store::file_error(row.error()));
        const bool others = *row && outside->integer(0) != 0;
        outside->reset();
        if (!others) range.reset();
    }
    const std::string where = range ? " WHERE id BETWEEN ?1 AND ?2" : "";
    auto any = single_integer(doc, "SELECT EXISTS (SELECT 1 FROM main.recipients)");
    if (!any) return Error(any.error());
    if (*any == 0) return std::optional<std::uint64_t>(0);
    // The counts' noting would only cost the deletion its bulk form.
    store::BulkCounts counts(doc, store::BulkCounts::kAnySize);
    // With the triggers dropped, as for the anonymisation, a deletion logs nothing.
    auto logged = single_integer(doc, "SELECT COUNT(*) FROM temp.sqlite_schema WHERE type = 'trigger' AND name = 'undo_del'");
    if (!logged) return Error(logged.error());
    if (*logged == 0) {
        if (auto emptied = run_ranged(doc, "DELETE FROM main.recipients" + where, range); !emptied)
            return Error(emptied.error());
        return std::optional<std::uint64_t>(static_cast<std::uint64_t>(sqlite3_changes64(doc.conn.raw())));
    }
    if (columns.size() < kFixedColumns.size() || !std::equal(kFixedColumns.begin(), kFixedColumns.end(), columns.begin()))
        return std::optional<std::uint64_t>();
    const std::vector<std::string> user_columns(columns.begin() + kFixedColumns.size(), columns.end());
    for (const auto& name : user_columns)
        if (!known_column(name)) return std::optional<std::uint64_t>();
    auto sequence = single_integer(doc, "SELECT COALESCE(MAX(seq), 0) FROM temp.sqlite_sequence WHERE name = 'undolog'");
    if (!sequence) return Error(sequence.error());
    const std::int64_t seq = std::max(doc.last_seq, *sequence) + 1;
    const std::string table = set_aside_table(seq);
    if (auto opened = doc.conn.exec("SAVEPOINT undo_set_aside"); !opened) return fail(store::file_error(opened.error()));
    auto undone = [&] { (void)doc.conn.exec("ROLLBACK TO undo_set_aside; RELEASE undo_set_aside"); };
    // A list whose table differs from the form (a file of another make) takes the ordinary way. A range's rows
    // come back beside others, so row by row whatever their table: theirs is a plain one, untyped so that every
    // value stays as it was stored, which takes them faster than the form with its indexes.
    const std::string made = range ? "CREATE TABLE " + table + " (" + column_list(columns) + ")"
                                   : schema::recipients_form(table.substr(5), user_columns);
    if (!doc.conn.exec(made) ||
        !run_ranged(doc, "INSERT INTO " + table + " SELECT * FROM main.recipients" + where, range)) {
        undone();
        return std::optional<std::uint64_t>();
    }
    const auto kept = static_cast<std::uint64_t>(sqlite3_changes64(doc.conn.raw()));
    auto done = [&]() -> Result<void> {
        auto log = doc.conn.prepare("INSERT INTO temp.undolog (seq, sql) VALUES (?1, ?2)");
        if (!log) return fail(store::file_error(log.error()));
        if (auto bound = log->bind_values(seq, std::string(kPutBack) + std::to_string(kept)); !bound)
            return fail(store::file_error(bound.error()));
        if (auto ran = log->run(); !ran) return fail(store::file_error(ran.error()));
        if (auto dropped = doc.conn.exec("DROP TRIGGER IF EXISTS temp.undo_del"); !dropped)
            return fail(store::file_error(dropped.error()));
        if (auto emptied = run_ranged(doc, "DELETE FROM main.recipients" + where, range); !emptied) return emptied;
        const auto deleted = static_cast<std::uint64_t>(sqlite3_changes64(doc.conn.raw()));
        if (auto recreated = doc.conn.exec(delete_trigger_text(columns)); !recreated)
            return fail(store::file_error(recreated.error()));
        if (deleted != kept) return fail(store::file_error("journal d'annulation incomplet"));
        if (auto released = doc.conn.exec("RELEASE undo_set_aside"); !released) return fail(store::file_error(released.error()));
        return {};
    }();
    if (!done) {
        undone();
        return Error(done.error());
    }
    return std::optional<std::uint64_t>(kept);
}

Result<std::optional<std::uint64_t>> set_aside_every_row(store::CampaignDoc& doc,
                                                         const std::vector<std::string>& columns) {
    return set_aside_rows(doc, columns, std::nullopt);
}

// A seq above any the log has held, for an entry whose table is made before the entry is logged.
Result<std::int64_t> next_seq(store::CampaignDoc& doc) {
    auto sequence = single_integer(doc, "SELECT COALESCE(MAX(seq), 0) FROM temp.sqlite_sequence WHERE name = 'undolog'");
    if (!sequence) return Error(sequence.error());
    return std::max({doc.last_seq, *sequence, max_seq(doc)}) + 1;
}

struct Kept {
    std::int64_t seq = 0;
    std::uint64_t rows = 0;
};

// The values `columns` have now in the rows whose ids `rows` (a table or a subquery with the column id) names,
// copied into the table of a new entry's seq; the caller logs the entry, or drops the table when it keeps nothing.
Result<Kept> keep_values(store::CampaignDoc& doc, const std::vector<std::string>& columns, std::string_view rows) {
    auto seq = next_seq(doc);
    if (!seq) return Error(seq.error());
    const std::string table = set_aside_table(*seq);
    std::string olds;
    for (const auto& name : columns) olds += ", r." + name;
    const std::string sql = "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, " + column_list(columns) +
                            ");\nINSERT INTO " + table + " (id, " + column_list(columns) + ") SELECT r.id" + olds +
                            " FROM " + std::string(rows) + " AS k JOIN main.recipients AS r ON r.id = k.id ORDER BY r.id";
    if (auto made = doc.conn.exec(sql); !made) return fail(store::file_error(made.error()));
    return Kept{*seq, static_cast<std::uint64_t>(sqlite3_changes64(doc.conn.raw()))};
}

Result<void> log_kept(store::CampaignDoc& doc, const Kept& kept, const std::vector<std::string>& columns) {
    if (kept.rows == 0) {
        if (auto dropped = doc.conn.exec("DROP TABLE " + set_aside_table(kept.seq)); !dropped)
            return fail(store::file_error(dropped.error()));
        return {};
    }
    std::string names;
    for (const auto& name : columns) (names.empty() ? names : names += ',') += name;
    auto log = doc.conn.cached("INSERT INTO temp.undolog (seq, sql) VALUES (?1, ?2)");
    if (!log) return fail(store::file_error(log.error()));
    if (auto bound = log->bind_values(kept.seq, std::string(kSetBack) + std::to_string(kept.rows) + " " + names); !bound)
        return fail(store::file_error(bound.error()));
    if (auto ran = log->run(); !ran) return fail(store::file_error(ran.error()));
    return {};
}

// Runs `write` with the update trigger dropped, then makes it again for the list's columns.
Result<std::uint64_t> without_update_trigger(store::CampaignDoc& doc, const std::vector<std::string>& columns,
                                             const std::function<Result<std::uint64_t>()>& write) {
    if (auto dropped = doc.conn.exec("DROP TRIGGER IF EXISTS temp.undo_upd"); !dropped)
        return fail(store::file_error(dropped.error()));
    auto changed = write();
    if (!changed) return changed;
    if (auto recreated = doc.conn.exec(update_trigger_text(columns)); !recreated)
        return fail(store::file_error(recreated.error()));
    return changed;
}

// A "SET BACK" entry replayed: the rows' values as they are now kept under a new entry, then the kept ones back.
Result<void> set_back(store::CampaignDoc& doc, const std::vector<std::string>& columns, std::int64_t seq,
                      std::string_view entry) {
    std::uint64_t count = 0;
    const std::string_view rest = entry.substr(kSetBack.size());
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), count);
    std::vector<std::string> names;
    if (ec == std::errc() && end < rest.data() + rest.size() && *end == ' ') {
        std::string_view list(end + 1, rest.data() + rest.size() - end - 1);
        while (!list.empty()) {
            const std::size_t comma = std::min(list.find(','), list.size());
            names.emplace_back(list.substr(0, comma));
            list.remove_prefix(std::min(comma + 1, list.size()));
        }
    }
    if (names.empty() || !std::all_of(names.begin(), names.end(), [&](const std::string& name) {
            return known_column(name) && std::find(columns.begin(), columns.end(), name) != columns.end();
        }))
        return fail(store::file_error("journal d'annulation illisible"));
    // The counts read none of the user columns nor the time of the change.
    const bool counted = std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name != "updated_at" && std::find(kFixedColumns.begin(), kFixedColumns.end(), name) != kFixedColumns.end();
    });
    store::BulkCounts counts(doc, counted ? count : 0);
    const std::string table = set_aside_table(seq);
    auto kept = keep_values(doc, names, table);
    if (!kept) return Error(kept.error());
    if (kept->rows != count) return fail(store::file_error("journal d'annulation incomplet"));
    std::string set;
    for (const auto& name : names) (set.empty() ? set : set += ", ") += name + " = k." + name;
    auto changed = without_update_trigger(doc, columns, [&]() -> Result<std::uint64_t> {
        if (auto ran = doc.conn.exec("UPDATE main.recipients SET " + set + " FROM " + table +
                                     " AS k WHERE main.recipients.id = k.id");
            !ran)
            return fail(store::file_error(ran.error()));
        return static_cast<std::uint64_t>(sqlite3_changes64(doc.conn.raw()));
    });
    if (!changed) return Error(changed.error());
    if (*changed != count) return fail(store::file_error("journal d'annulation incomplet"));
    return log_kept(doc, *kept, names);
}

// A logged statement taken apart into its kind, the columns it names, the id of its row and its values. A value
// of an INSERT text is NULL, an integer or a quoted text; an entry of any other form runs as it was logged.
struct Entry {
    enum class Kind { delete_one, delete_range, insert, restore, revert } kind = Kind::delete_one;
    std::string columns;
    std::int64_t id = 0;
    std::int64_t seq = 0;
    std::vector<sqlite::Value> values;
};

class EntryReader {
public:
    explicit EntryReader(std::string_view text) : text_(text) {}

    bool take(std::string_view word) {
        if (!text_.substr(at_).starts_with(word)) return false;
        at_ += word.size();
        return true;
    }
    bool done() const { return at_ == text_.size(); }

    bool name(std::string& out) {
        const std::size_t from = at_;
        while (at_ < text_.size() && ((text_[at_] >= 'a' && text_[at_] <= 'z') ||
                                      (text_[at_] >= '0' && text_[at_] <= '9') || text_[at_] == '_'))
            ++at_;
        out.append(text_.substr(from, at_ - from));
        return at_ > from;
    }

    std::optional<std::int64_t> integer() {
        std::int64_t value = 0;
        const char* first = text_.data() + at_;
        auto [end, ec] = std::from_chars(first, text_.data() + text_.size(), value);
        if (ec != std::errc() || end == first) return std::nullopt;
        at_ += static_cast<std::size_t>(end - first);
        return value;
    }

    bool literal(std::vector<sqlite::Value>& out) {
        if (take("NULL")) {
            out.emplace_back();
            return true;
        }
        if (at_ < text_.size() && text_[at_] == '\'') {
            std::string text;
            for (++at_; at_ < text_.size(); ++at_) {
                if (text_[at_] != '\'') {
                    text += text_[at_];
                } else if (at_ + 1 < text_.size() && text_[at_ + 1] == '\'') {
                    text += '\'';
                    ++at_;
                } else {
                    ++at_;
                    out.emplace_back(std::move(text));
                    return true;
                }
            }
            return false;
        }
        // A real would read back through SQLite's own parser, not from_chars: such an entry runs as logged.
        auto value = integer();
        if (!value || (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')))
            return false;
        out.emplace_back(*value);
        return true;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

bool parse_entry(std::string_view sql, Entry& out) {
    using Kind = Entry::Kind;
    out.columns.clear();
    out.values.clear();
    EntryReader in(sql);
    if (in.take("RESTORE ")) {
        out.kind = Kind::restore;
        auto id = in.integer();
        if (!id) return false;
        out.id = *id;
        return in.done();
    }
    if (in.take("DELETE FROM recipients WHERE id")) {
        if (in.take("=")) {
            out.kind = Kind::delete_one;
            auto id = in.integer();
            if (!id) return false;
            out.id = *id;
            return in.done();
        }
        out.kind = Kind::delete_range;
        auto first = in.take(" BETWEEN ") ? in.integer() : std::nullopt;
        auto last = first && in.take(" AND ") ? in.integer() : std::nullopt;
        if (!last) return false;
        out.values = {*first, *last};
        return in.done();
    }
    if (in.take("INSERT INTO recipients (")) {
        out.kind = Kind::insert;
        std::size_t count = 0;
        do {
            if (count++ > 0) out.columns += ", ";
            if (!in.name(out.columns)) return false;
        } while (in.take(", "));
        if (!in.take(") VALUES (")) return false;
        for (std::size_t k = 0; k < count; ++k)
            if ((k > 0 && !in.take(",")) || !in.literal(out.values)) return false;
        // The id comes first in the logged column list; a batch keeps its rows apart by it.
        if (!out.columns.starts_with("id, ") || !std::holds_alternative<std::int64_t>(out.values.front())) return false;
        out.id = std::get<std::int64_t>(out.values.front());
        return in.take(")") && in.done();
    }
    if (in.take("REVERT ")) {
        out.kind = Kind::revert;
        auto id = in.integer();
        if (!id || !in.take(" ")) return false;
        out.id = *id;
        do {
            if (!out.columns.empty()) out.columns += ',';
            if (!in.name(out.columns)) return false;
        } while (in.take(","));
        return in.done();
    }
    return false;
}

// Consecutive entries of the same kind and columns, each on a different row, replayed as one statement with
// their values bound: a statement that fires the undo triggers costs many times its row change to start, so
// one per row would cost many times the change it reverses. The rows of one batch are distinct, so their
// order within it changes neither the rows nor what the triggers log.
class Batch {
public:
    explicit Batch(sqlite::Connection& conn) : conn_(conn) {
        const int limit = sqlite3_limit(conn.raw(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
        max_values_ = static_cast<std::size_t>(std::clamp(limit, 1, 32766));
    }

    Result<void> add(Entry& entry) {
        if (kept(entry.kind)) return add_kept(entry);
        const std::size_t width = entry.values.size() + (entry.kind == Entry::Kind::delete_one ? 1 : 0);
        const bool fits = rows_ > 0 && entry.kind == kind_ && entry.columns == columns_ && rows_ < kMaxRows &&
                          values_.size() + width <= max_values_ && !ids_.contains(entry.id);
        if (!fits) {
            if (auto flushed = flush(); !flushed) return flushed;
            kind_ = entry.kind;
            columns_ = entry.columns;
            width_ = width;
        }
        if (entry.kind == Entry::Kind::delete_one) values_.emplace_back(entry.id);
        for (auto& value : entry.values) values_.push_back(std::move(value));
        ids_.insert(entry.id);
        order_.push_back(entry.id);
        ++rows_;
        return {};
    }

    Result<void> flush() {
        if (rows_ == 0) return {};
        if (kept(kind_)) values_ = {first_seq_, last_seq_};
        auto stmt = statement();
        if (!stmt) return Error(stmt.error());
        if (auto bound = (*stmt)->bind_all(values_); !bound) return fail(store::file_error(bound.error()));
        if (auto ran = (*stmt)->run(); !ran) return fail(store::file_error(ran.error()));
        // A kept row missing would leave its row out without a word.
        if (kept(kind_) && static_cast<std::size_t>(sqlite3_changes(conn_.raw())) != rows_)
            return fail(store::file_error("journal d'annulation incomplet"));
        if (kind_ == Entry::Kind::insert || kind_ == Entry::Kind::restore)
            for (std::int64_t id : order_) inserted_.add(id);
        values_.clear();
        ids_.clear();
        order_.clear();
        rows_ = 0;
        return {};
    }

    // A row an entry of its own form inserted.
    void inserted(std::int64_t id) { inserted_.add(id); }

    // The rows inserted since the last call, logged as their ranged deletions: the insert trigger is silent
    // during the replay, as it is for a bulk insertion. Deletions of distinct rows commute, so logging them
    // where a run of insertions ends puts the same rows back as logging each after its insertion.
    Result<void> log_insertions() {
        if (kind_ == Entry::Kind::insert || kind_ == Entry::Kind::restore)
            if (auto flushed = flush(); !flushed) return flushed;
        const IdRuns runs = inserted_.take();
        if (runs.empty()) return {};
        auto log = conn_.cached("INSERT INTO temp.undolog (sql) VALUES (?1)");
        if (!log) return fail(store::file_error(log.error()));
        auto whole = holds_only(runs);
        if (!whole) return Error(whole.error());
        if (*whole) {
            if (auto bound = log->bind(1, std::string(kDeleteEveryRow)); !bound) return fail(store::file_error(bound.error()));
            if (auto ran = log->run(); !ran) return fail(store::file_error(ran.error()));
            return {};
        }
        for (auto [first, last] : runs) {
            const std::string sql =
                "DELETE FROM recipients WHERE id BETWEEN " + std::to_string(first) + " AND " + std::to_string(last);
            if (auto bound = log->bind(1, sql); !bound) return fail(store::file_error(bound.error()));
            if (auto ran = log->run(); !ran) return fail(store::file_error(ran.error()));
        }
        return {};
    }

private:
    // Whether the list holds these rows and no others: then the deletion of every row reverses them, and
    // replays without a trigger firing per row.
    Result<bool> holds_only(const IdRuns& runs) {
        std::int64_t low = runs.front().first, high = runs.front().second, total = 0;
        for (auto [first, last] : runs) {
            low = std::min(low, first);
            high = std::max(high, last);
            total += last - first + 1;
        }
        auto span = conn_.cached("SELECT min(id), max(id) FROM main.recipients");
        if (!span) return fail(store::file_error(span.error()));
        auto row = span->step();
        if (!row) return fail(store::file_error(row.error()));
        const bool same_span = *row && !span->is_null(0) && span->integer(0) == low && span->integer(1) == high;
        span->reset();
        if (!same_span) return false;
        // Every id of the span inserted: the list, lying within it, can hold no other.
        if (total == high - low + 1) return true;
        auto count = conn_.cached("SELECT count(*) FROM main.recipients");
        if (!count) return fail(store::file_error(count.error()));
        auto counted = count->step();
        if (!counted) return fail(store::file_error(counted.error()));
        const bool same = *counted && count->integer(0) == total;
        count->reset();
        return same;
    }

    static constexpr std::size_t kMaxRows = 256;
    // A statement over kept values binds two values whatever its size; the bound only keeps the set of ids small.
    static constexpr std::size_t kMaxRestoredRows = 16384;

    static bool kept(Entry::Kind kind) { return kind == Entry::Kind::restore || kind == Entry::Kind::revert; }

    // Deleted rows whose entries are consecutive come back in one INSERT ... SELECT of their kept values, and
    // updated rows that changed the same columns get their old values back in one UPDATE ... FROM; the log is
    // read newest first, so a run grows downwards.
    Result<void> add_kept(const Entry& entry) {
        const bool fits = rows_ > 0 && kind_ == entry.kind && entry.columns == columns_ &&
                          entry.seq + 1 == first_seq_ && rows_ < kMaxRestoredRows && !ids_.contains(entry.id);
        if (!fits) {
            if (auto flushed = flush(); !flushed) return flushed;
            kind_ = entry.kind;
            columns_ = entry.columns;
            last_seq_ = entry.seq;
        }
        first_seq_ = entry.seq;
        ids_.insert(entry.id);
        order_.push_back(entry.id);
        ++rows_;
        return {};
    }

    // An edit that changed many different sets of columns has as many shapes: the statements go rather than
    // grow without bound.
    static constexpr std::size_t kMaxStatements = 64;

    std::string sql() const {
        std::string tuple = "(?";
        for (std::size_t k = 1; k < width_; ++k) tuple += ",?";
        tuple += ')';
        std::string tuples = tuple;
        for (std::size_t r = 1; r < rows_; ++r) (tuples += ',') += tuple;
        switch (kind_) {
        case Entry::Kind::delete_one: {
            std::string list = "?";
            for (std::size_t r = 1; r < rows_; ++r) list += ",?";
            return "DELETE FROM recipients WHERE id IN (" + list + ")";
        }
        case Entry::Kind::delete_range: return "DELETE FROM recipients WHERE id BETWEEN ? AND ?";
        case Entry::Kind::restore:
            return "INSERT INTO recipients (" + columns_ + ") SELECT " + columns_ +
                   " FROM temp.undorows WHERE rowid BETWEEN ? AND ? ORDER BY rowid";
        case Entry::Kind::insert: return "INSERT INTO recipients (" + columns_ + ") VALUES " + tuples;
        case Entry::Kind::revert: {
            std::string set;
            std::size_t from = 0;
            while (from <= columns_.size()) {
                std::size_t comma = columns_.find(',', from);
                if (comma == std::string::npos) comma = columns_.size();
                const std::string name = columns_.substr(from, comma - from);
                if (!set.empty()) set += ", ";
                set += name + " = k." + name;
                from = comma + 1;
            }
            return "UPDATE recipients SET " + set +
                   " FROM temp.undoold AS k WHERE k.rowid BETWEEN ? AND ? AND recipients.id = k.id";
        }
        }
        return {};
    }

    Result<sqlite::Statement*> statement() {
        std::string key = sql();
        auto at = statements_.find(key);
        if (at == statements_.end()) {
            if (statements_.size() == kMaxStatements) statements_.clear();
            auto stmt = conn_.prepare(key);
            if (!stmt) return fail(store::file_error(stmt.error()));
            at = statements_.emplace(std::move(key), std::move(*stmt)).first;
        }
        return &at->second;
    }

    // Runs of consecutive ids, grown at either end, since a replay reads the log newest first.
    class Runs {
    public:
        void add(std::int64_t id) {
            if (!runs_.empty() && runs_.back().second + 1 == id)
                runs_.back().second = id;
            else if (!runs_.empty() && runs_.back().first - 1 == id)
                runs_.back().first = id;
            else
                runs_.emplace_back(id, id);
        }
        IdRuns take() { return std::exchange(runs_, {}); }

    private:
        IdRuns runs_;
    };

    sqlite::Connection& conn_;
    Runs inserted_;
    std::size_t max_values_;
    Entry::Kind kind_ = Entry::Kind::delete_one;
    std::string columns_;
    std::size_t width_ = 0, rows_ = 0;
    std::int64_t first_seq_ = 0, last_seq_ = 0;
    std::vector<sqlite::Value> values_;
    std::unordered_set<std::int64_t> ids_;
    std::vector<std::int64_t> order_;
    std::unordered_map<std::string, sqlite::Statement> statements_;
};

// The rows a deletion of every row set aside, back in the list with the triggers silent (SQLite copies pages
// only into a table without triggers). Into an empty list their reversal is the deletion of every row; into
// any other, the ranged deletions of their ids, logged with the replay's other insertions.
Result<void> put_back(store::CampaignDoc& doc, const std::vector<std::string>& columns, std::int64_t seq,
                      std::string_view entry, Batch& batch) {
    std::uint64_t count = 0;
    const std::string_view digits = entry.substr(kPutBack.size());
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return fail(store::file_error("journal d'annulation illisible"));
    auto any = single_integer(doc, "SELECT EXISTS (SELECT 1 FROM main.recipients)");
    if (!any) return Error(any.error());
    const std::string table = set_aside_table(seq);
    store::BulkCounts counts(doc, store::BulkCounts::kAnySize);
    if (auto dropped = doc.conn.exec("DROP TRIGGER IF EXISTS temp.undo_del; DROP TRIGGER IF EXISTS temp.undo_upd");
        !dropped)
        return fail(store::file_error(dropped.error()));
    if (auto put = doc.conn.exec("INSERT INTO main.recipients SELECT * FROM " + table); !put)
        return fail(store::file_error(put.error()));
    if (static_cast<std::uint64_t>(sqlite3_changes64(doc.conn.raw())) != count)
        return fail(store::file_error("journal d'annulation incomplet"));
    if (auto recreated = doc.conn.exec(delete_trigger_text(columns) + "\n" + update_trigger_text(columns)); !recreated)
        return fail(store::file_error(recreated.error()));
    if (*any == 0) {
        if (auto logged = doc.conn.exec("INSERT INTO temp.undolog (sql) VALUES ('" + std::string(kDeleteEveryRow) + "')");
            !logged)
            return fail(store::file_error(logged.error()));
        return {};
    }
    auto ids = doc.conn.prepare("SELECT id FROM " + table + " ORDER BY id");
    if (!ids) return fail(store::file_error(ids.error()));
    for (;;) {
        auto row = ids->step();
        if (!row) return fail(store::file_error(row.error()));
        if (!*row) return {};
        batch.inserted(ids->integer(0));
    }
}

// The rows a ranged deletion names, at most; a reversed range names none.
std::uint64_t range_rows(const Entry& entry) {
    const auto first = std::get<std::int64_t>(entry.values[0]), last = std::get<std::int64_t>(entry.values[1]);
    return last < first ? 0 : static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first) + 1;
}

// The step's statements, newest first, replayed in one transaction as they are read, so that memory does not
// grow with the step; the triggers log their reversal above the range being read, which the reading never
// reaches, and the range goes once it is replayed.
Result<void> replay(store::CampaignDoc& doc, const store::UndoStep& step) {
    return store::in_transaction(doc.conn, [&]() -> Result<void> {
        // Within the transaction, so that a failure brings the trigger back with the rollback.
        if (auto dropped = doc.conn.exec(kDropInsertTrigger); !dropped) return fail(store::file_error(dropped.error()));
        auto columns = recipient_columns(doc);
        if (!columns) return Error(columns.error());
        const std::string list = column_list(*columns);
        auto stmt =
            doc.conn.prepare("SELECT sql, seq FROM temp.undolog WHERE seq > ?1 AND seq <= ?2 ORDER BY seq DESC");
        if (!stmt) return fail(store::file_error(stmt.error()));
        if (auto bound = stmt->bind_values(step.from_seq, step.to_seq); !bound)
            return fail(store::file_error(bound.error()));
        Batch batch(doc.conn);
        Entry entry;
        // Past a few thousand rows the replay is a bulk write: the counts are taken again once after it.
        store::BulkCounts counts(doc);
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(store::file_error(row.error()));
            if (!*row) break;
            const std::string_view sql = stmt->text_view(0);
            if (sql == kUnlogged) continue;
            if (sql.starts_with(kSetBack)) {
                if (auto logged = batch.log_insertions(); !logged) return logged;
                if (auto flushed = batch.flush(); !flushed) return flushed;
                if (auto back = set_back(doc, *columns, stmt->integer(1), sql); !back) return back;
                continue;
            }
            if (sql.starts_with(kPutBack)) {
                // Rows still waiting in the batch are in the list before it is found empty or not.
                if (auto logged = batch.log_insertions(); !logged) return logged;
                if (auto flushed = batch.flush(); !flushed) return flushed;
                if (auto put = put_back(doc, *columns, stmt->integer(1), sql, batch); !put) return put;
                continue;
            }
            const bool read = parse_entry(sql, entry);
            const bool parsed = read && entry.kind != Entry::Kind::delete_range;
            counts.add_rows(read && !parsed ? range_rows(entry) : 1);
            if (parsed && (entry.kind == Entry::Kind::restore || entry.kind == Entry::Kind::revert))
                entry.seq = stmt->integer(1);
            if (parsed && entry.kind == Entry::Kind::restore) entry.columns = list;
            const bool insertion = parsed ? entry.kind == Entry::Kind::insert || entry.kind == Entry::Kind::restore
                                          : sql.starts_with("INSERT INTO recipients ");
            if (!insertion)
                if (auto logged = batch.log_insertions(); !logged) return logged;
            if (parsed) {
                if (auto added = batch.add(entry); !added) return added;
                continue;
            }
            if (auto flushed = batch.flush(); !flushed) return flushed;
            if (sql == kDeleteEveryRow) {
                auto gone = set_aside_every_row(doc, *columns);
                if (!gone) return Error(gone.error());
                if (*gone) continue;
            }
            // A bulk insertion's reversal: its rows go in one statement, kept whole for the redo.
            if (read && range_rows(entry) > store::kBulkRows) {
                const IdRange range{std::get<std::int64_t>(entry.values[0]), std::get<std::int64_t>(entry.values[1])};
                auto gone = set_aside_rows(doc, *columns, range);
                if (!gone) return Error(gone.error());
                if (*gone) continue;
            }
            if (auto ran = doc.conn.exec(std::string(sql)); !ran) return fail(store::file_error(ran.error()));
            if (insertion) batch.inserted(sqlite3_last_insert_rowid(doc.conn.raw()));
        }
        if (auto flushed = batch.flush(); !flushed) return flushed;
        if (auto logged = batch.log_insertions(); !logged) return logged;
        if (auto recreated = doc.conn.exec(kCreateInsertTrigger); !recreated)
            return fail(store::file_error(recreated.error()));
        return drop_entries(doc, step);
    });
}

template <class... V>
Result<void> run_bound(store::CampaignDoc& doc, std::string_view sql, const V&... values) {
    auto stmt = doc.conn.cached(sql);
    if (!stmt) return fail(store::file_error(stmt.error()));
    if (auto bound = stmt->bind_values(values...); !bound) return fail(store::file_error(bound.error()));
    if (auto ran = stmt->run(); !ran) return fail(store::file_error(ran.error()));
    return {};
}

// A setting's stored text as it is, none when absent.
Result<std::optional<std::string>> read_setting(store::CampaignDoc& doc, std::string_view key) {
    auto stmt = doc.conn.cached("SELECT value FROM settings WHERE key = ?1");
    if (!stmt) return fail(store::file_error(stmt.error()));
    if (auto bound = stmt->bind(1, std::string(key)); !bound) return fail(store::file_error(bound.error()));
    auto row = stmt->step();
    if (!row) return fail(store::file_error(row.error()));
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(stmt->text(0));
}

// The settings noted in the step that now differ from what they were, with what they are now.
Result<std::vector<store::SettingChange>> changed_settings(store::CampaignDoc& doc,
                                                           std::vector<store::SettingChange> noted) {
    std::vector<store::SettingChange> out;
    for (auto& change : noted) {
        auto now = read_setting(doc, change.key);
        if (!now) return Error(now.error());
        if (*now == change.before) continue;
        change.after = std::move(*now);
        out.push_back(std::move(change));
    }
    return out;
}

Result<void> give_settings(store::CampaignDoc& doc, const std::vector<store::SettingChange>& settings, bool redo) {
    for (const auto& change : settings) {
        const auto& text = redo ? change.after : change.before;
        auto given = text ? run_bound(doc,
                                      "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE "
                                      "SET value = excluded.value",
                                      change.key, *text)
                          : run_bound(doc, "DELETE FROM settings WHERE key = ?1", change.key);
        if (!given) return given;
    }
    return {};
}

Result<std::vector<ColumnRec>> read_columns(store::CampaignDoc& doc, const std::vector<std::int64_t>& ids) {
    std::vector<ColumnRec> out;
    for (std::int64_t id : ids) {
        auto column = store::find_column(doc, id);
        if (!column) return Error(column.error());
        out.push_back(std::move(*column));
    }
    return out;
}

// A redone step's columns, made again with their ids before its rows come back. A label another column took
// meanwhile is refused as it would be for a new column.
Result<void> make_columns(store::CampaignDoc& doc, const std::vector<ColumnRec>& columns) {
    if (columns.empty()) return {};
    if (auto dropped = drop_triggers(doc); !dropped) return dropped;
    for (const auto& column : columns) {
        if (auto checked = store::check_column_label(doc, column.label, std::nullopt); !checked)
            return Error(checked.error());
        auto width = column.width ? sqlite::Value(*column.width) : sqlite::Value();
        if (auto made = run_bound(doc,
                                  "INSERT INTO columns (id, label, merge_key, position, width) VALUES (?1, ?2, ?3, "
                                  "?4, ?5)",
                                  column.id, column.label, column.mergeKey, column.position, width);
            !made)
            return made;
        if (auto added = doc.conn.exec("ALTER TABLE recipients ADD COLUMN " + store::cell_name(column) + " TEXT");
            !added)
            return fail(store::file_error(added.error()));
    }
    return rebuild_triggers(doc);
}

// An undone step's columns, once its rows are replayed. Nothing may keep naming one: the next column added would
// take its id.
Result<void> drop_columns(store::CampaignDoc& doc, const std::vector<ColumnRec>& columns) {
    if (columns.empty()) return {};
    if (auto dropped = drop_triggers(doc); !dropped) return dropped;
    for (const auto& column : columns) {
        if (auto gone = run_bound(doc, "DELETE FROM columns WHERE id = ?1", column.id); !gone) return gone;
        if (auto altered = doc.conn.exec("ALTER TABLE recipients DROP COLUMN " + store::cell_name(column)); !altered)
            return fail(store::file_error(altered.error()));
        if (auto saved = functions::save_for_columns(doc, column.id); !saved) return saved;
        if (doc.view.sortBy && *doc.view.sortBy == store::cell_name(column)) {
            doc.view.sortBy.reset();
            if (auto saved = store::save_grid(doc); !saved) return saved;
        }
    }
    return rebuild_triggers(doc);
}

// Whether the step being recorded holds anything besides its log entries.
bool holds_more(store::CampaignDoc& doc) {
    if (!doc.pending_columns.empty()) return true;
    auto changed = changed_settings(doc, doc.pending_settings);
    return changed && !changed->empty();
}

}  // namespace

Result<void> drop_triggers(store::CampaignDoc& doc) {
    if (auto dropped = doc.conn.exec(kDropTriggers); !dropped) return fail(store::file_error(dropped.error()));
    return {};
}

Result<std::optional<std::uint64_t>> delete_every_row(store::CampaignDoc& doc) {
    auto columns = known_recipient_columns(doc);
    if (!columns) return Error(columns.error());
    return set_aside_every_row(doc, *columns);
}

Result<std::uint64_t> unlogged_update(store::CampaignDoc& doc, const std::function<Result<std::uint64_t>()>& write) {
    return store::in_transaction(doc.conn, [&]() -> Result<std::uint64_t> {
        // Without the trigger (the anonymisation drops them all) nothing is logged anyway.
        auto logged = single_integer(doc, kUpdateTriggerLogs);
        if (!logged) return Error(logged.error());
        if (*logged == 0) return write();
        if (auto raised = quiet(doc, true); !raised) return Error(raised.error());
        auto changed = write();
        // Lowered whatever the write answered: a flag left up would keep every later edit out of the history.
        if (auto lowered = quiet(doc, false); !lowered) return Error(lowered.error());
        if (!changed) return changed;
        if (*changed > 0 && !doc.pending_label) {
            auto log = doc.conn.cached("INSERT INTO temp.undolog (sql) VALUES (?1)");
            if (!log) return fail(store::file_error(log.error()));
            if (auto bound = log->bind(1, std::string(kUnlogged)); !bound) return fail(store::file_error(bound.error()));
            if (auto ran = log->run(); !ran) return fail(store::file_error(ran.error()));
        }
        return changed;
    });
}

Result<std::uint64_t> kept_update(store::CampaignDoc& doc, const std::vector<std::string>& columns,
                                  std::string_view rows, const std::function<Result<std::uint64_t>()>& write) {
    if (columns.empty() || !std::all_of(columns.begin(), columns.end(), [](const std::string& name) {
            return name != "id" && known_column(name);
        }))
        return fail(store::file_error("colonnes d'annulation inattendues"));
    // Without the trigger (the anonymisation drops them all) nothing is logged anyway.
    auto logged = single_integer(doc, "SELECT COUNT(*) FROM temp.sqlite_schema WHERE type = 'trigger' AND name = 'undo_upd'");
    if (!logged) return Error(logged.error());
    if (*logged == 0) return write();
    auto all = known_recipient_columns(doc);
    if (!all) return Error(all.error());
    auto kept = keep_values(doc, columns, rows);
    if (!kept) return Error(kept.error());
    auto changed = without_update_trigger(doc, *all, write);
    if (!changed) return changed;
    if (auto noted = log_kept(doc, *kept, columns); !noted) return Error(noted.error());
    return changed;
}

void add_id(IdRuns& runs, std::int64_t id) {
    if (!runs.empty() && runs.back().second + 1 == id)
        runs.back().second = id;
    else
        runs.emplace_back(id, id);
}

Result<BulkInsert> BulkInsert::open(store::CampaignDoc& doc) {
    if (auto dropped = doc.conn.exec(kDropInsertTrigger); !dropped) return fail(store::file_error(dropped.error()));
    return BulkInsert(doc);
}

BulkInsert::~BulkInsert() {
    // Inside the caller's transaction the rollback would bring the trigger back too; this also covers a caller
    // that commits after a failed close.
    if (doc_) (void)doc_->conn.exec(kCreateInsertTrigger);
}

Result<void> BulkInsert::close(const IdRuns& runs) {
    if (!doc_) return {};
    auto log = doc_->conn.cached("INSERT INTO temp.undolog (sql) VALUES (?1)");
    if (!log) return fail(store::file_error(log.error()));
    for (auto [first, last] : runs) {
        const std::string sql =
            "DELETE FROM recipients WHERE id BETWEEN " + std::to_string(first) + " AND " + std::to_string(last);
        if (auto bound = log->bind(1, sql); !bound) return fail(store::file_error(bound.error()));
        if (auto ran = log->run(); !ran) return fail(store::file_error(ran.error()));
    }
    if (auto recreated = doc_->conn.exec(kCreateInsertTrigger); !recreated)
        return fail(store::file_error(recreated.error()));
    doc_ = nullptr;
    return {};
}

Snapshot::Snapshot(const store::CampaignDoc& doc)
    : undo_steps_(doc.undo_steps),
      redo_steps_(doc.redo_steps),
      pending_label_(doc.pending_label),
      pending_columns_(doc.pending_columns),
      pending_settings_(doc.pending_settings),
      last_seq_(doc.last_seq),
      saved_depth_(doc.saved_depth),
      view_row_ids_(doc.view_row_ids),
      modified_(store::is_modified(doc)) {}

void Snapshot::restore(store::CampaignDoc& doc) {
    doc.undo_steps = std::move(undo_steps_);
    doc.redo_steps = std::move(redo_steps_);
    doc.pending_label = std::move(pending_label_);
    doc.pending_columns = std::move(pending_columns_);
    doc.pending_settings = std::move(pending_settings_);
    doc.last_seq = last_seq_;
    doc.saved_depth = saved_depth_;
    doc.view_row_ids = std::move(view_row_ids_);
    // The rolled-back statements still moved the change count; the file is as it was saved.
    if (!modified_) doc.saved_changes = doc.conn.total_changes();
}

bool known_column(std::string_view name) {
    if (std::find(kFixedColumns.begin(), kFixedColumns.end(), name) != kFixedColumns.end()) return true;
    if (name.size() < 2 || name[0] != 'c') return false;
    return std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t max_seq(store::CampaignDoc& doc) {
    auto stmt = doc.conn.cached("SELECT COALESCE(MAX(seq), 0) FROM temp.undolog");
    if (!stmt) return 0;
    auto row = stmt->step();
    if (!row || !*row) return 0;
    return stmt->integer(0);
}

Result<void> drop_range(store::CampaignDoc& doc, const std::vector<store::UndoStep>& steps) {
    for (const auto& step : steps)
        if (auto dropped = drop_entries(doc, step); !dropped) return dropped;
    return {};
}

Result<void> install_triggers(store::CampaignDoc& doc) {
    auto columns = known_recipient_columns(doc);
    if (!columns) return Error(columns.error());
    // The log may not exist yet, on a new connection: then no table was set aside either.
    auto kept = single_integer(doc, "SELECT COUNT(*) FROM temp.sqlite_schema WHERE name = 'undolog'");
    if (!kept) return Error(kept.error());
    auto dropped = *kept ? drop_set_aside_sql(doc, 0, std::numeric_limits<std::int64_t>::max()) : Result<std::string>();
    if (!dropped) return Error(dropped.error());
    if (auto registered = register_quiet_flag(doc); !registered) return registered;
    if (auto built = run_in_savepoint(doc, *dropped + trigger_batch(*columns)); !built) return built;
    doc.last_seq = max_seq(doc);
    doc.undo_steps.clear();
    doc.redo_steps.clear();
    doc.pending_label.reset();
    doc.pending_columns.clear();
    doc.pending_settings.clear();
    doc.saved_depth.reset();
    return {};
}

Result<void> columns_created(store::CampaignDoc& doc, const std::vector<std::int64_t>& ids) {
    if (!doc.pending_label) return install_triggers(doc);
    if (auto rebuilt = rebuild_triggers(doc); !rebuilt) return rebuilt;
    doc.pending_columns.insert(doc.pending_columns.end(), ids.begin(), ids.end());
    return {};
}

Result<void> note_setting(store::CampaignDoc& doc, std::string_view key) {
    if (!doc.pending_label) return {};
    for (const auto& noted : doc.pending_settings)
        if (noted.key == key) return {};
    auto text = read_setting(doc, key);
    if (!text) return Error(text.error());
    doc.pending_settings.push_back(store::SettingChange{std::string(key), std::move(*text), std::nullopt});
    return {};
}

Result<void> begin_step(store::CampaignDoc& doc, std::string_view label) {
    if (auto committed = commit_step(doc); !committed) return committed;
    doc.pending_label = std::string(label);
    return {};
}

Result<void> commit_step(store::CampaignDoc& doc) {
    const std::int64_t w = max_seq(doc);
    std::optional<std::string> label = std::exchange(doc.pending_label, std::nullopt);
    const std::vector<std::int64_t> created = std::exchange(doc.pending_columns, {});
    std::vector<store::SettingChange> settings = std::exchange(doc.pending_settings, {});
    std::vector<ColumnRec> columns;
    if (label) {
        auto changed = changed_settings(doc, std::move(settings));
        if (!changed) return Error(changed.error());
        settings = std::move(*changed);
        auto made = read_columns(doc, created);
        if (!made) return Error(made.error());
        columns = std::move(*made);
    }
    // A step that created columns or changed a setting is one even when it logged no row.
    if (w <= doc.last_seq && (!label || (columns.empty() && settings.empty()))) return {};
    if (!label) {
        if (auto gone = drop_set_aside(doc, 0, std::numeric_limits<std::int64_t>::max()); !gone) return gone;
        if (auto cleared =
                doc.conn.exec("DELETE FROM temp.undolog; DELETE FROM temp.undorows; DELETE FROM temp.undoold");
            !cleared)
            return fail(store::file_error(cleared.error()));
        doc.undo_steps.clear();
        doc.redo_steps.clear();
        doc.saved_depth.reset();
    } else {
        auto redo = std::exchange(doc.redo_steps, {});
        if (auto dropped = drop_range(doc, redo); !dropped) return dropped;
        if (doc.saved_depth && *doc.saved_depth > doc.undo_steps.size()) doc.saved_depth.reset();
        doc.undo_steps.push_back(store::UndoStep{std::move(*label), doc.last_seq, std::max(w, doc.last_seq),
                                                 std::move(columns), std::move(settings)});
        if (doc.undo_steps.size() > kMaxSteps) {
            store::UndoStep oldest = doc.undo_steps.front();
            doc.undo_steps.erase(doc.undo_steps.begin());
            if (doc.saved_depth) {
                if (*doc.saved_depth == 0)
                    doc.saved_depth.reset();
                else
                    --*doc.saved_depth;
            }
            if (auto dropped = drop_range(doc, {oldest}); !dropped) return dropped;
        }
    }
    doc.last_seq = std::max({doc.last_seq, w, max_seq(doc)});
    return {};
}

Result<void> commit_outside_step(store::CampaignDoc& doc) {
    if (doc.pending_label) return {};
    return commit_step(doc);
}

Result<std::optional<std::string>> undo_redo(store::CampaignDoc& doc, bool redo) {
    if (auto committed = commit_step(doc); !committed) return Error(committed.error());
    auto& from = redo ? doc.redo_steps : doc.undo_steps;
    auto& to = redo ? doc.undo_steps : doc.redo_steps;
    if (from.empty()) return std::optional<std::string>{};
    store::UndoStep step = std::move(from.back());
    from.pop_back();
    const std::int64_t g = max_seq(doc);
    const auto sort = doc.view.sortBy;
    std::vector<ColumnRec> columns = step.columns;
    auto replayed = store::in_transaction(doc.conn, [&]() -> Result<void> {
        // The columns are there before the rows that fill them come back, and go after them.
        if (redo)
            if (auto made = make_columns(doc, step.columns); !made) return made;
        if (auto rows = replay(doc, step); !rows) return rows;
        if (auto given = give_settings(doc, step.settings, redo); !given) return given;
        if (redo || step.columns.empty()) return {};
        // As they are now, renamed or resized since: so they come back on redo.
        std::vector<std::int64_t> ids;
        for (const auto& column : step.columns) ids.push_back(column.id);
        auto current = read_columns(doc, ids);
        if (!current) return Error(current.error());
        columns = std::move(*current);
        return drop_columns(doc, columns);
    });
    if (!replayed) {
        // The rows, the columns, the settings and the log are as before the call: so is the history.
        doc.view.sortBy = sort;
        from.push_back(std::move(step));
        return Error(replayed.error());
    }
    const std::int64_t l = max_seq(doc);
    to.push_back(store::UndoStep{step.label, g, l, std::move(columns), std::move(step.settings)});
    doc.last_seq = l;
    if (doc.saved_depth && *doc.saved_depth == doc.undo_steps.size()) store::mark_saved(doc);
    if (auto refreshed = store::refresh_view(doc); !refreshed) return Error(refreshed.error());
    return std::optional<std::string>{std::move(step.label)};
}

std::pair<std::optional<std::string>, std::optional<std::string>> current_labels(store::CampaignDoc& doc) {
    std::pair<std::optional<std::string>, std::optional<std::string>> out;
    // As the step's commit will leave the history: its label on top, nothing to redo.
    if (doc.pending_label && (max_seq(doc) > doc.last_seq || holds_more(doc))) {
        out.first = doc.pending_label;
        return out;
    }
    if (!doc.undo_steps.empty()) out.first = doc.undo_steps.back().label;
    if (!doc.redo_steps.empty()) out.second = doc.redo_steps.back().label;
    return out;
}

}  // namespace tolvix::undo
