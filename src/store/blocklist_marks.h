// The account's blocklists copied into the rows, the anonymisation of a campaign, the highlight-and-block
// write of converted rows, and the count of recipients per country.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/blocked_numbers.h"
#include "store/campaign_doc.h"
#include "store/undo/undo.h"

namespace tolvix::store {

struct HighlightAndBlock {
    std::optional<std::int64_t> colour;
    std::int64_t id = 0;
    std::optional<std::string> reason;  // "blacklist" or "bouncelist"
};

// The number of rows whose block reason changed. Never makes a saved campaign modified, leaves no undo entry.
Result<std::uint64_t> apply_blocklists(CampaignDoc& doc, const BlockedNumbers& blocked);
// The same for the rows of the given runs of ids only, for an operation that changed those (an import's new
// rows, an edited row): the other rows' marks already agree with the numbers. Ids that name no row are passed over.
Result<std::uint64_t> apply_blocklists_to(CampaignDoc& doc, const BlockedNumbers& blocked, const undo::IdRuns& runs);
// Removes every personal datum and keeps the record of sendings; the number of recipients deleted.
Result<std::uint64_t> anonymize(CampaignDoc& doc);
Result<void> set_highlight_and_block(CampaignDoc& doc, const std::vector<HighlightAndBlock>& entries);
// Most frequent first, ties by country code.
Result<std::vector<std::pair<std::string, std::int64_t>>> country_counts(CampaignDoc& doc);

}  // namespace tolvix::store
