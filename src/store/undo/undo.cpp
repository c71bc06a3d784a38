// The undo history of the recipient rows, and the invariants every file of this folder keeps.
//
// The undo log, temp.undolog, holds one entry per changed row, seq ascending; the forms of its sql column are
// named in entries.h, which alone writes and reads them. The triggers (triggers.cpp) append an entry for every
// row inserted, deleted or updated; nothing else writes there but the bulk insertion's ranged deletions and the
// bulk deletions with their replays (set_aside.cpp), kept_update and unlogged_update (unrecorded.cpp, the one
// way for a write the update trigger must not log row by row), and the replay's own reversals (replay.cpp). A
// new entry takes a seq above any the log has held.
//
// A deleted row's values are kept in temp.undorows under its entry's seq as rowid, with the columns of
// recipients in their order: copying the values costs far less than quoting them into an INSERT text. An
// updated row's old values of the columns it changed are kept the same way in temp.undoold: a value goes back
// byte for byte, a NUL character included, which a quoted text would cut. An entry of the bulk forms keeps its
// rows or values in temp.undo_set_<seq>, a table that lives and goes with its entry. Every statement that drops
// log entries drops their kept rows and tables too (journal.cpp). The kept tables gain the columns a step
// creates and never lose one: a step undone keeps the values its redo puts back.
//
// A step may also hold what its rows need around them (step_parts.cpp): the user columns it created (undo drops
// them after the rows, redo makes them again before) and the settings it changed (the linked source), as texts
// before and after. pending_columns and pending_settings gather them while the step is recorded.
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
#include "store/undo/undo.h"

#include <algorithm>
#include <limits>

#include "store/connection.h"
#include "store/states.h"
#include "store/transaction.h"
#include "store/undo/journal.h"
#include "store/view.h"

namespace tolvix::undo {

using namespace detail;

namespace {

constexpr std::size_t kMaxSteps = 100;

}  // namespace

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

}  // namespace tolvix::undo
