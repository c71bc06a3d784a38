// Find and replace over the phone and the user columns of a selection of rows, as a preview or applied.
#pragma once
#include "base/result.h"
#include "records/rows.h"
#include "store/campaign_doc.h"

namespace tolvix::store {

// With apply false nothing is written and the counts say what apply would change now.
Result<ReplaceCount> replace_in_cells(CampaignDoc& doc, const Target& target, const Replace& spec, bool apply);

}  // namespace tolvix::store
