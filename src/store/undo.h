// Undo and redo of the changes to recipient rows: temporary triggers log the inverse statement of every changed
// row, and the steps are ranges of that log under a label.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/campaign_doc.h"

namespace tolvix::undo {

// The statement that (re)creates the insert trigger; the bulk insertion re-creates it with this same text.
inline constexpr std::string_view kCreateInsertTrigger =
    "CREATE TEMP TRIGGER IF NOT EXISTS undo_ins AFTER INSERT ON main.recipients BEGIN\n"
    "   INSERT INTO undolog (sql) VALUES ('DELETE FROM recipients WHERE id=' || new.id);\n"
    " END;";
inline constexpr std::string_view kDropTriggers =
    "DROP TRIGGER IF EXISTS temp.undo_ins; DROP TRIGGER IF EXISTS temp.undo_del; DROP TRIGGER IF EXISTS "
    "temp.undo_upd;";

// Builds the triggers for the current columns and ends the history; on failure the undo state is unchanged.
Result<void> install_triggers(store::CampaignDoc& doc);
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
