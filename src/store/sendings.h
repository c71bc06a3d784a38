// What the campaign's sendings records say about it: the questions the summary and the anonymisation ask, and
// the statements of a send's rows.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/campaign_doc.h"

namespace tolvix::store {

// Whether a real (or converted) sending reached at least one recipient still in the list.
Result<bool> has_sendings(CampaignDoc& doc);
// The request time of the latest real (or converted) sending, as stored; none before the first.
Result<std::optional<std::string>> last_sending_time(CampaignDoc& doc);

struct SendingRow {
    std::optional<std::int64_t> group;  // none for the first row of a send, which becomes its own group
    std::string kind;
    std::string campaignName;
    std::string requestedAt;
    std::optional<std::string> scheduledFor;
    std::int64_t requested = 0;
    std::int64_t index = 0;
    std::int64_t count = 0;
    std::string snapshot;
};
// Inserts the row as "pending" and gives its id.
Result<std::int64_t> insert_sending(CampaignDoc& doc, const SendingRow& row);

struct SendingOutcome {
    std::optional<std::string> apiSendingId;
    std::string status;
    std::int64_t ok = 0, invalid = 0, filtered = 0;
    double totalCost = 0;
    std::optional<std::string> error;
};
Result<void> update_sending(CampaignDoc& doc, std::int64_t id, const SendingOutcome& outcome);
Result<void> delete_sending(CampaignDoc& doc, std::int64_t id);

}  // namespace tolvix::store
