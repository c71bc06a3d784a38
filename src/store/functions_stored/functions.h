// The campaign's personalisation functions: the stored list, its writing, and their rules losing a deleted column.
#pragma once
#include <cstdint>
#include <vector>

#include "base/result.h"
#include "records/message.h"
#include "store/campaign_doc.h"

namespace tolvix::functions {

// The stored list; an absent setting or one that is not such a list gives the empty list. Only a query failure is an error.
Result<std::vector<MergeFunction>> load(store::CampaignDoc& doc);

// Writes the list as the setting "functions" (skipped when equal to the stored one).
Result<void> save(store::CampaignDoc& doc, const std::vector<MergeFunction>& list);

// Gives an empty field to every rule on the column's key ("c" and the id); writes only when a rule changed.
Result<void> save_for_columns(store::CampaignDoc& doc, std::int64_t deleted_column);

}  // namespace tolvix::functions
