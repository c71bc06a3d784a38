// The user columns of a campaign: listing, lookup, the label rules that keep merge keys unique, frequent values.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "records/document.h"
#include "store/campaign_doc.h"

namespace tolvix::store {

// The recipients column that holds a user column's cells: "c" and the id. Built only from an id that was read
// from the columns table, never from text.
std::string cell_name(const ColumnRec& column);

Result<std::vector<ColumnRec>> list_columns(CampaignDoc& doc);
Result<ColumnRec> find_column(CampaignDoc& doc, std::int64_t id);
// (trimmed label, merge key); refuses an empty label, the phone's reserved key and a key another column uses.
Result<std::pair<std::string, std::string>> check_column_label(CampaignDoc& doc, std::string_view label,
                                                               std::optional<std::int64_t> except);
// The distinct non-empty values of a column, most frequent first.
Result<std::vector<std::string>> column_values(CampaignDoc& doc, std::int64_t id, std::int64_t limit);

}  // namespace tolvix::store
