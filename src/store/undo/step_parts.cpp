// What a step holds around its rows: the user columns it created and the settings it changed.
#include "base/result.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/functions_stored/functions.h"
#include "store/undo/journal.h"
#include "store/undo/undo.h"
#include "store/view.h"

namespace tolvix::undo::detail {

namespace {

// Binds the values in argument order, the first to ?1, the second to ?2 and so on, then runs a
// statement that returns no rows. Whichever of the three stages fails, the caller gets a file
// error.
template <class... V>
Result<void> run_bound(store::CampaignDoc& doc, std::string_view sql, const V&... values) {
    auto stmt = doc.conn.cached(sql);
    if (!stmt) return fail(store::file_error(stmt.error()));
    if (auto bound = stmt->bind_values(values...); !bound) return fail(store::file_error(bound.error()));
    if (auto ran = stmt->run(); !ran) return fail(store::file_error(ran.error()));
    return {};
}

}  // namespace

// A setting's stored text as it is, none when absent.
Result<std::optional<std::string>> read_setting(store::CampaignDoc& doc, std::string_view key) {
    auto stmt = doc.conn.cached("SELECT value FROM settings WHERE key = ?1");
    if (!stmt) return fail(store::file_error(stmt.error()));
    if (auto bound = stmt->bind(1, std::string(key)); !bound) return fail(store::file_error(bound.error()));
    auto row = stmt->step();
    if (!row) return fail(store::file_error(row.error()));
    // No row gives none, while a row holding an empty text gives an empty string. changed_settings
    // and give_settings rely on that difference to tell an absent setting from a blank one.
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(stmt->text(0));
}

// Takes its list by value, since the entries that differ are moved out of it.
Result<std::vector<store::SettingChange>> changed_settings(store::CampaignDoc& doc,
                                                           std::vector<store::SettingChange> noted) {
    std::vector<store::SettingChange> out;
    for (auto& change : noted) {
        auto now = read_setting(doc, change.key);
        if (!now) return Error(now.error());
        // Both sides are optional, so appearing or disappearing counts as a change. A setting
        // noted as absent that now reads "5" is returned with "5" as its after; one changed from
        // "5" to "6" and back to "5" is left out.
        if (*now == change.before) continue;
        change.after = std::move(*now);
        out.push_back(std::move(change));
    }
    return out;
}

Result<void> give_settings(store::CampaignDoc& doc, const std::vector<store::SettingChange>& settings, bool redo) {
    for (const auto& change : settings) {
        const auto& text = redo ? change.after : change.before;
        // No text means that the setting was absent on that side of the step, so its row is
        // deleted rather than blanked. The upsert covers both a key that is there and one that is
        // not.
        auto given = text ? run_bound(doc,
                                      "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE "
                                      "SET value = excluded.value",
                                      change.key, *text)
                          : run_bound(doc, "DELETE FROM settings WHERE key = ?1", change.key);
        if (!given) return given;
    }
    return {};
}

// The result follows the order of the ids, and one failed lookup fails the whole list.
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
        // Checked one column at a time, once the earlier ones of the list have their rows.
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
    // The new triggers name the columns just added, and undorows and undoold gain those they lack
    // first.
    return rebuild_triggers(doc);
}

// An undone step's columns, once its rows are replayed. Nothing may keep naming one: the next column added would
// take its id.
Result<void> drop_columns(store::CampaignDoc& doc, const std::vector<ColumnRec>& columns) {
    if (columns.empty()) return {};
    // undo_del and undo_upd name the recipients' columns, and SQLite refuses to drop a column that
    // a trigger still names.
    if (auto dropped = drop_triggers(doc); !dropped) return dropped;
    for (const auto& column : columns) {
        if (auto gone = run_bound(doc, "DELETE FROM columns WHERE id = ?1", column.id); !gone) return gone;
        if (auto altered = doc.conn.exec("ALTER TABLE recipients DROP COLUMN " + store::cell_name(column)); !altered)
            return fail(store::file_error(altered.error()));
        if (auto saved = functions::save_for_columns(doc, column.id); !saved) return saved;
        // A sort on the dropped column would name a cell that no longer exists, so it is cleared
        // and the grid saved.
        if (doc.view.sortBy && *doc.view.sortBy == store::cell_name(column)) {
            doc.view.sortBy.reset();
            if (auto saved = store::save_grid(doc); !saved) return saved;
        }
    }
    // The kept tables are not narrowed: a dropped column stays in undorows and undoold, and a redo
    // that makes it again finds it there instead of adding it twice.
    return rebuild_triggers(doc);
}

bool holds_more(store::CampaignDoc& doc) {
    if (!doc.pending_columns.empty()) return true;
    // The pending settings are copied into the call, so the moves inside leave the document's own
    // list whole. If reading them fails, the answer is false.
    auto changed = changed_settings(doc, doc.pending_settings);
    return changed && !changed->empty();
}

}  // namespace tolvix::undo::detail
