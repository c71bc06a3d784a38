// A campaign saved under a new name starts afresh: what it sent and who it is stay with the original.
#pragma once
#include "base/result.h"
#include "store/campaign_doc.h"

namespace tolvix::store {

// For the copy saved under a new name: no sendings, no sent marks, a new identity, no history.
// The result says whether the campaign had sendings.
Result<bool> reset_as_new_campaign(CampaignDoc& doc);

}  // namespace tolvix::store
