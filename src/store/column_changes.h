// Adding, renaming, deleting, reordering and sizing user columns. Adding and deleting change the recipients table
// itself, so they rebuild the undo triggers and end the undo history, except for columns an undo step creates.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/document.h"
#include "store/campaign_doc.h"

namespace tolvix::store {

// Refuses `wanted` more columns past SQLite's limit, whose own refusal of the ALTER TABLE says nothing to the user.
Result<void> check_column_room(CampaignDoc& doc, std::size_t wanted);
// The most user columns a campaign can hold: SQLite's column limit less the recipients' fixed columns.
std::size_t max_user_columns();
Result<ColumnRec> add_column(CampaignDoc& doc, std::string_view label);
// Whether columns added end the undo history (the user's own column changes), or belong to the undo step being
// recorded, which takes them back when it is undone (an import's new columns).
enum class ColumnsUndo { ends_history, joins_step };
// Adds them in order, all or none, and rebuilds the undo triggers once.
Result<std::vector<ColumnRec>> add_columns(CampaignDoc& doc, const std::vector<std::string>& labels,
                                           ColumnsUndo undo = ColumnsUndo::ends_history);
Result<ColumnRec> rename_column(CampaignDoc& doc, std::int64_t id, std::string_view label);
// Also clears the references to the column: the linked source's mapping, the functions' rules, the sort.
Result<void> delete_column(CampaignDoc& doc, std::int64_t id);
// Position i + 1 for the id at index i; ids are not checked, columns left out keep their position.
Result<void> reorder_columns(CampaignDoc& doc, const std::vector<std::int64_t>& ids);
// An id that names no column changes nothing.
Result<void> set_column_width(CampaignDoc& doc, std::int64_t id, std::int64_t width);

}  // namespace tolvix::store
