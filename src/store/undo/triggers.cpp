// The three temporary triggers that log every change of a recipient row: the insert trigger its deletion, the
// delete trigger its restoring from temp.undorows, the update trigger its reverting from temp.undoold.
#include <unordered_set>

#include "store/connection.h"
#include "store/undo/entries.h"
#include "store/undo/journal.h"
#include "store/undo/undo.h"

namespace tolvix::undo::detail {

const std::string kCreateInsertTrigger =
    "CREATE TEMP TRIGGER IF NOT EXISTS undo_ins AFTER INSERT ON main.recipients BEGIN\n"
    "   INSERT INTO undolog (sql) VALUES (" + std::string(kDeleteOneLogged) + ");\n"
    " END;";

namespace {

constexpr std::string_view kDropTriggers =
    "DROP TRIGGER IF EXISTS temp.undo_ins; DROP TRIGGER IF EXISTS temp.undo_del; DROP TRIGGER IF EXISTS "
    "temp.undo_upd;";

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

// The three triggers for these columns; the kept tables must have them all.
std::string trigger_text(const std::vector<std::string>& columns) {
    return kCreateInsertTrigger + "\n" + delete_trigger_text(columns) + "\n" + update_trigger_text(columns);
}

}  // namespace

std::string delete_trigger_text(const std::vector<std::string>& columns) {
    std::string olds;
    for (const auto& name : columns) {
        if (!olds.empty()) olds += ", ";
        olds += "old." + name;
    }
    return "CREATE TEMP TRIGGER undo_del BEFORE DELETE ON main.recipients BEGIN\n"
           "   INSERT INTO undolog (sql) VALUES (" + std::string(kRestoreLogged) + ");\n"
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
        names.push_back(revert_column_logged(differs, name));
        kept += ", " + name;
        kept_olds += ", CASE WHEN " + differs + " THEN old." + name + " END";
    }
    // The send's flag is read first: while it is up, no row pays for the comparisons.
    std::string sql = "CREATE TEMP TRIGGER undo_upd AFTER UPDATE ON main.recipients WHEN NOT tol_undo_quiet() AND (";
    sql += balanced(changed, " OR ");
    sql += ") BEGIN\n   INSERT INTO undolog (sql) VALUES (";
    sql += revert_logged(balanced(names, " || "));
    sql += ");\n   INSERT INTO undoold (rowid, id";
    sql += kept;
    sql += ") VALUES (last_insert_rowid(), old.id";
    sql += kept_olds;
    sql += ");\n END;";
    return sql;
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

// The kept tables gain the columns they lack.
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

}  // namespace tolvix::undo::detail

namespace tolvix::undo {

Result<void> drop_triggers(store::CampaignDoc& doc) {
    if (auto dropped = doc.conn.exec(detail::kDropTriggers); !dropped) return fail(store::file_error(dropped.error()));
    return {};
}

}  // namespace tolvix::undo
