/*
 * Keeps the columns table and the recipients table in step: the row with id 7 in the first belongs
 * to the physical column c7 in the second. Adding inserts the row to learn its id and then alters
 * the table; deleting removes both and clears what refers to the column. Both drop the undo
 * triggers before altering and rebuild them afterwards. Renaming, reordering and sizing touch the
 * columns table alone.
 */
#include "store/column_changes.h"

#include <sqlite3.h>

#include <algorithm>

#include "i18n/i18n.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/functions_stored/functions.h"
#include "store/list_source_stored/list_source.h"
#include "store/transaction.h"
#include "store/undo/undo.h"
#include "store/view.h"

namespace tolvix::store {

namespace {

constexpr std::string_view kSetWidth = "UPDATE columns SET width = ?1 WHERE id = ?2";

// Values are bound in the order given, the first to ?1, so callers must follow the statement's
// numbering.
template <class... V>
Result<void> run_bound(CampaignDoc& doc, std::string_view sql, const V&... values) {
    auto stmt = doc.conn.prepare(sql);
    if (!stmt) return fail(file_error(stmt.error()));
    if (auto bound = stmt->bind_values(values...); !bound) return fail(file_error(bound.error()));
    if (auto ran = stmt->run(); !ran) return fail(file_error(ran.error()));
    return {};
}

Result<void> run(CampaignDoc& doc, std::string_view sql) {
    if (auto done = doc.conn.exec(sql); !done) return fail(file_error(done.error()));
    return {};
}

// Counts fixed and user columns together, which is what SQLite's limit applies to.
Result<std::int64_t> recipient_column_count(CampaignDoc& doc) {
    auto stmt = doc.conn.prepare("SELECT COUNT(*) FROM pragma_table_info('recipients')");
    if (!stmt) return fail(file_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return fail(file_error(row.error()));
    return *row ? stmt->integer(0) : 0;
}

// Has to match the number of columns recipients has besides the user's. It only turns SQLite's
// limit into the figure users are told, such as 1985 for a limit of 2000; the checks themselves
// compare full counts.
constexpr int kFixedColumns = 15;

std::string no_room(int limit) {
    return i18n::say("Impossible d'ajouter une colonne : la liste en compte déjà le nombre maximal ({max}).",
                     {{"max", std::to_string(limit - kFixedColumns)}});
}

// Everything outside the table that names the column, rewritten inside the deletion's transaction: SQLite
// gives the next column added the same id, which a stale reference would then silently point at.
Result<void> forget_column(CampaignDoc& doc, std::int64_t id) {
    auto source = list_source::get(doc);
    if (!source) return Error(source.error());
    if (*source) {
        auto& mapping = (*source)->mapping;
        // A mapping entry may have another kind of target; get_if gives null for those and they
        // stay.
        auto fills = [id](const auto& entry) {
            const auto* column = std::get_if<import::ColumnTarget>(&entry.second);
            return column && column->id == id;
        };
        if (std::any_of(mapping.begin(), mapping.end(), fills)) {
            mapping.erase(std::remove_if(mapping.begin(), mapping.end(), fills), mapping.end());
            // The source is stored again only when an entry was removed.
            if (auto stored = list_source::set(doc, *source); !stored) return stored;
        }
    }
    if (auto saved = functions::save_for_columns(doc, id); !saved) return saved;
    // The whole name is compared, so deleting column 7 clears a sort by "c7" but not by "c70".
    // This changes the view in memory, which a rollback does not restore; delete_column does that.
    if (doc.view.sortBy && *doc.view.sortBy == "c" + std::to_string(id)) {
        doc.view.sortBy.reset();
        if (auto saved = save_grid(doc); !saved) return saved;
    }
    return {};
}

}  // namespace

Result<void> check_column_room(CampaignDoc& doc, std::size_t wanted) {
    if (wanted == 0) return {};
    auto count = recipient_column_count(doc);
    if (!count) return Error(count.error());
    // Passing -1 reads the limit without changing it. With a limit of 2000 and 1998 columns
    // present, two more are accepted and three refused.
    const int limit = sqlite3_limit(doc.conn.raw(), SQLITE_LIMIT_COLUMN, -1);
    if (*count + static_cast<std::int64_t>(wanted) > limit) return fail(no_room(limit));
    return {};
}

std::size_t max_user_columns() {
    // The limit every connection starts with: campaigns never change it.
    static const std::size_t most = [] {
        sqlite3* db = nullptr;
        int limit = 2000;  // SQLite's default, should even a memory database not open
        if (sqlite3_open(":memory:", &db) == SQLITE_OK) limit = sqlite3_limit(db, SQLITE_LIMIT_COLUMN, -1);
        // Closing is needed even when opening failed, because SQLite usually hands out a handle
        // then too; closing a null one does nothing.
        sqlite3_close(db);
        return static_cast<std::size_t>(std::max(limit - kFixedColumns, 0));
    }();
    return most;
}

Result<ColumnRec> add_column(CampaignDoc& doc, std::string_view label) {
    auto added = add_columns(doc, {std::string(label)});
    if (!added) return Error(added.error());
    // One label that succeeded gives exactly one column, so front exists.
    return std::move(added->front());
}

Result<std::vector<ColumnRec>> add_columns(CampaignDoc& doc, const std::vector<std::string>& labels,
                                           ColumnsUndo undo) {
    if (labels.empty()) return std::vector<ColumnRec>{};
    // Counted once, before the transaction; inside the loop the ids gathered so far are added to
    // it instead of counting again.
    auto count = recipient_column_count(doc);
    if (!count) return Error(count.error());
    const int limit = sqlite3_limit(doc.conn.raw(), SQLITE_LIMIT_COLUMN, -1);
    std::vector<std::int64_t> ids;
    auto done = in_transaction(doc.conn, [&]() -> Result<void> {
        // Every ALTER TABLE reparses the triggers on the table, whose text grows with the columns: built once
        // for all the columns, not once per column. A refusal rolls the dropping back with the rest.
        if (auto dropped = undo::drop_triggers(doc); !dropped) return dropped;
        for (const auto& label : labels) {
            // Checked inside the loop so that each label is also compared with the ones just
            // inserted. Two labels of one call that fold to the same merge key are therefore
            // refused, and the first is rolled back with the second.
            auto checked = check_column_label(doc, label, std::nullopt);
            if (!checked) return Error(checked.error());
            // Refused here rather than by the ALTER TABLE, whose message says nothing to the user.
            if (*count + static_cast<std::int64_t>(ids.size()) + 1 > limit)
                return fail(no_room(limit));
            // The new column goes behind the highest position, or to 1 when there are none.
            auto stmt = doc.conn.cached(
                "INSERT INTO columns (label, merge_key, position) VALUES (?1, ?2, (SELECT COALESCE(MAX(position), "
                "0) + 1 FROM columns))");
            if (!stmt) return fail(file_error(stmt.error()));
            if (auto bound = stmt->bind_values(checked->first, checked->second); !bound)
                return fail(file_error(bound.error()));
            if (auto ran = stmt->run(); !ran) return fail(file_error(ran.error()));
            // Has to follow the insert directly, as another insert on this connection would change
            // it. The physical column's name is built from this id.
            ids.push_back(sqlite3_last_insert_rowid(doc.conn.raw()));
            if (auto altered = run(doc, "ALTER TABLE recipients ADD COLUMN c" + std::to_string(ids.back()) + " TEXT");
                !altered)
                return altered;
        }
        // Still inside the transaction, so the new columns and the triggers covering them are
        // committed together or not at all.
        return undo == ColumnsUndo::joins_step ? undo::columns_created(doc, ids) : undo::install_triggers(doc);
    });
    if (!done) return Error(done.error());
    std::vector<ColumnRec> added;
    // Read back from the table so that the records carry the position and width as stored.
    for (std::int64_t id : ids) {
        auto column = find_column(doc, id);
        if (!column) return Error(column.error());
        added.push_back(std::move(*column));
    }
    return added;
}

Result<ColumnRec> rename_column(CampaignDoc& doc, std::int64_t id, std::string_view label) {
    // Passing the column's own id lets it keep its merge key, as when only the capitals of its
    // label change. The cells stay where they are, since their column is named by id and not by
    // label.
    auto checked = check_column_label(doc, label, id);
    if (!checked) return Error(checked.error());
    auto stmt = doc.conn.prepare("UPDATE columns SET label = ?1, merge_key = ?2 WHERE id = ?3");
    if (!stmt) return fail(file_error(stmt.error()));
    if (auto bound = stmt->bind_values(checked->first, checked->second, id); !bound)
        return fail(file_error(bound.error()));
    if (auto ran = stmt->run(); !ran) return fail(file_error(ran.error()));
    return find_column(doc, id);
}

Result<void> delete_column(CampaignDoc& doc, std::int64_t id) {
    // Looked up before anything is touched: an unknown id fails here with the triggers still in
    // place.
    auto column = find_column(doc, id);
    if (!column) return Error(column.error());
    if (auto dropped = undo::drop_triggers(doc); !dropped) return dropped;
    // Kept because forget_column may reset the sort and a later step still fail; the database
    // rolls back by itself, this field does not.
    const auto old_sort = doc.view.sortBy;
    auto done = in_transaction(doc.conn, [&]() -> Result<void> {
        auto stmt = doc.conn.prepare("DELETE FROM columns WHERE id = ?1");
        if (!stmt) return fail(file_error(stmt.error()));
        if (auto bound = stmt->bind(1, id); !bound) return fail(file_error(bound.error()));
        if (auto ran = stmt->run(); !ran) return fail(file_error(ran.error()));
        if (auto altered = run(doc, "ALTER TABLE recipients DROP COLUMN " + cell_name(*column)); !altered)
            return altered;
        return forget_column(doc, id);
    });
    if (!done) doc.view.sortBy = old_sort;
    // The triggers come back whatever happened, for the columns that are there now.
    auto installed = undo::install_triggers(doc);
    // The deletion's error comes before the triggers' one, and the view is refreshed only when
    // both succeeded.
    if (!done) return done;
    if (!installed) return installed;
    return refresh_view(doc);
}

// Ids 5, 2 get positions 1 and 2. A column left out can end up sharing a position, in which case
// list_columns puts the lower id first.
Result<void> reorder_columns(CampaignDoc& doc, const std::vector<std::int64_t>& ids) {
    return in_transaction(doc.conn, [&]() -> Result<void> {
        auto stmt = doc.conn.prepare("UPDATE columns SET position = ?1 WHERE id = ?2");
        if (!stmt) return fail(file_error(stmt.error()));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (auto bound = stmt->bind_values(static_cast<std::int64_t>(i + 1), ids[i]); !bound)
                return fail(file_error(bound.error()));
            if (auto ran = stmt->run(); !ran) return fail(file_error(ran.error()));
        }
        return {};
    });
}

Result<void> set_column_width(CampaignDoc& doc, std::int64_t id, std::int64_t width) {
    return run_bound(doc, kSetWidth, width, id);
}

}  // namespace tolvix::store
