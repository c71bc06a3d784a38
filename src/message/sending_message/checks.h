// What stops the campaign's message from being sent: each problem one text for the user. Callers hold the
// document lock.
#pragma once
#include <string>
#include <vector>

#include "base/result.h"
#include "store/campaign_doc.h"

namespace tolvix::sending {

// Empty text, sender rule, fields that name nothing, too long even with every field empty, then the problems of
// the functions the text uses, in that order; empty when the message may be sent. A failed read is the error.
Result<std::vector<std::string>> check_message(store::CampaignDoc& doc);

// The refusal of a message with blockers: their texts joined by a space, as one error.
Result<void> check_sendable(store::CampaignDoc& doc);

}  // namespace tolvix::sending
