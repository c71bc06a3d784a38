// What the campaign's sendings records say about it: the questions the summary and the anonymisation ask.
#pragma once
#include <optional>
#include <string>

#include "base/result.h"
#include "store/campaign_doc.h"

namespace tolvix::store {

// Whether a real (or converted) sending reached at least one recipient still in the list.
Result<bool> has_sendings(CampaignDoc& doc);
// The request time of the latest real (or converted) sending, as stored; none before the first.
Result<std::optional<std::string>> last_sending_time(CampaignDoc& doc);

}  // namespace tolvix::store
