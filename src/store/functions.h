// The campaign's personalisation functions as the column changes need them: their rules lose a deleted column.
#pragma once
#include <cstdint>

#include "base/result.h"
#include "store/campaign_doc.h"

namespace tolvix::functions {

// Gives an empty field to every rule on the column's key ("c" and the id); writes only when a rule changed.
Result<void> save_for_columns(store::CampaignDoc& doc, std::int64_t deleted_column);

}  // namespace tolvix::functions
