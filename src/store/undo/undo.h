// Undo and redo of the changes to recipient rows: temporary triggers log the inverse statement of every changed
// row, and the steps are ranges of that log under a label.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/campaign_doc.h"

namespace tolvix::undo {

// Drops the three triggers, so that the next changes are not logged; install_triggers puts them back and
// ends the history.
Result<void> drop_triggers(store::CampaignDoc& doc);

// Deletes every recipient row inside the caller's transaction, the rows kept whole for the undo in a few
// statements over the whole table instead of one trigger run per row; none when the rows must go the ordinary
// way (a list whose table is not of the form the campaign file gives it). A later replay that puts every row
// back into an empty list logs one such deletion.
Result<std::optional<std::uint64_t>> delete_every_row(store::CampaignDoc& doc);

// Runs `write`, a change of recipient rows that is no step of the history (a send's marks), in a savepoint of
// its own with the update trigger silent: a thousand rows then cost one statement, not a thousand log entries.
// The trigger is silenced by a flag of the connection that it reads, not dropped: no schema changes, so no
// statement is prepared again.
// Rows it changed outside a step being recorded leave one entry that replays as nothing, so that the next
// commit ends the history as after any change outside a step; inside a step they are no part of it. Returns
// what `write` returns, the rows it changed.
Result<std::uint64_t> unlogged_update(store::CampaignDoc& doc, const std::function<Result<std::uint64_t>()>& write);

// Runs `write`, an update of many rows, inside the caller's transaction as one entry of the log instead of one
// per row: the values `columns` have in the rows whose ids `rows` names (a temporary table or a subquery with
// the column id, each row once) are kept whole beside the entry before `write` runs with the update trigger
// silent; undoing the entry sets them back in one statement. `columns` names every column `write` changes in
// those rows, and `write` changes no other row. Returns what `write` returns.
Result<std::uint64_t> kept_update(store::CampaignDoc& doc, const std::vector<std::string>& columns,
                                  std::string_view rows, const std::function<Result<std::uint64_t>()>& write);

// Runs of consecutive recipient ids, in insertion order.
using IdRuns = std::vector<std::pair<std::int64_t, std::int64_t>>;
void add_id(IdRuns& runs, std::int64_t id);

// Rows inserted in bulk, opened inside the transaction that inserts them: the insert trigger is silent while the
// scope is open, and close() logs one ranged deletion per run of ids instead of one entry per row. Whether it
// closes or not, the trigger is back when the scope goes; a scope that does not close logs nothing, and the
// caller's rollback takes the rows.
class BulkInsert {
public:
    static Result<BulkInsert> open(store::CampaignDoc& doc);
    BulkInsert(BulkInsert&& other) noexcept : doc_(std::exchange(other.doc_, nullptr)) {}
    BulkInsert& operator=(BulkInsert&&) = delete;
    ~BulkInsert();
    Result<void> close(const IdRuns& runs);

private:
    explicit BulkInsert(store::CampaignDoc& doc) : doc_(&doc) {}
    store::CampaignDoc* doc_;
};

// The in-memory half of what a rolled-back savepoint gives back: the undo fields, the view's rows and the saved
// state. The savepoint restores the rows, the columns, the undo log and its triggers; restore() the rest.
class Snapshot {
public:
    explicit Snapshot(const store::CampaignDoc& doc);
    void restore(store::CampaignDoc& doc);

private:
    std::vector<store::UndoStep> undo_steps_, redo_steps_;
    std::optional<std::string> pending_label_;
    std::vector<std::int64_t> pending_columns_;
    std::vector<store::SettingChange> pending_settings_;
    std::int64_t last_seq_ = 0;
    std::optional<std::size_t> saved_depth_;
    std::vector<std::int64_t> view_row_ids_;
    bool modified_ = false;
};

// Builds the triggers for the current columns and ends the history; on failure the undo state is unchanged.
Result<void> install_triggers(store::CampaignDoc& doc);
// For columns the step being recorded has just created, inside the transaction that created them: the triggers
// are built again for them and the history stays; undoing the step drops them, redoing it makes them again.
// Without a step being recorded the history ends, as after any column added.
Result<void> columns_created(store::CampaignDoc& doc, const std::vector<std::int64_t>& ids);
// Before a change of the setting `key`: inside a step being recorded, its text as it is now, which undoing the
// step gives back (and redoing it, the text the step left). Outside a step it does nothing.
Result<void> note_setting(store::CampaignDoc& doc, std::string_view key);
Result<void> begin_step(store::CampaignDoc& doc, std::string_view label);
Result<void> commit_step(store::CampaignDoc& doc);
// For a reader: commits the rows changed outside any step, which ends the history, and leaves a step still open
// to the operation that began it, which commits it when it ends.
Result<void> commit_outside_step(store::CampaignDoc& doc);
// The label of the step replayed, or none when there was nothing to replay.
Result<std::optional<std::string>> undo_redo(store::CampaignDoc& doc, bool redo);
// An open step that has logged changes counts as committed.
std::pair<std::optional<std::string>, std::optional<std::string>> current_labels(store::CampaignDoc& doc);
Result<void> drop_range(store::CampaignDoc& doc, const std::vector<store::UndoStep>& steps);
// 0 when the log cannot be read.
std::int64_t max_seq(store::CampaignDoc& doc);

// Whether a recipients column name is one of the fixed columns or a user column ("c" and digits).
bool known_column(std::string_view name);

}  // namespace tolvix::undo
