// The campaign's record of its sendings: one row per request (inserted "pending", then given its reply), the
// per-recipient rows of each reply, the listing the send page shows, the test numbers, the copy of the message
// and settings a send keeps, and the campaign name its real sendings are made under. Callers hold the document
// lock; every database failure reads "Erreur du fichier de campagne : {e}".
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/message.h"
#include "records/sending.h"
#include "store/campaign_doc.h"
#include "store/rows.h"

namespace tolvix::sending {

// One entry of a reply's OK, Invalid or Filtered list, matched to a recipient's token.
struct RecipientResult {
    std::string token;
    std::string phone;
    std::optional<std::string> filteredReason;
    std::optional<double> cost;
    bool operator==(const RecipientResult&) const = default;
};

// The reading of one reply, or of a failed request (error set, and possiblyDelivered when it may have reached
// the service).
struct SendResult {
    std::vector<RecipientResult> accepted;
    std::vector<RecipientResult> invalid;
    std::vector<RecipientResult> filtered;
    std::optional<std::string> sendingId;
    std::optional<std::string> error;
    double totalCost = 0;
    bool possiblyDelivered = false;
    bool operator==(const SendResult&) const = default;
};

// One row, its id returned; without a group the row is the first of its send and its own group. Without a
// snapshot the row stores NULL. The row gets a token of its own and this copy as its owner; `intent` lists the
// tokens of the recipients a real request is about to post (a JSON array).
Result<std::int64_t> insert_sending(store::CampaignDoc& doc, std::optional<std::int64_t> group, std::string_view kind,
                                    std::string_view campaign_name, std::string_view requested_at,
                                    const std::optional<std::string>& scheduled_for, std::int64_t recipients,
                                    std::int64_t request, std::int64_t requests,
                                    std::optional<std::string_view> snapshot,
                                    std::optional<std::string> intent = std::nullopt);

// "error" with an error, else "empty" without a sending id, else "scheduled" when the request had a start time
// (the caller's flag), else "sent"; then the reply's recipients, a token given twice kept once.
Result<void> record_result(store::CampaignDoc& doc, std::int64_t id, const SendResult& result, bool scheduled);
// Accepted ("ok"), then invalid, then filtered, each in reply order.
std::vector<store::SendingResult> result_rows(const SendResult& result);
Result<void> delete_sending(store::CampaignDoc& doc, std::int64_t id);
// The record of a past sending of a converted campaign.
Result<void> mark_sent(store::CampaignDoc& doc, std::int64_t id, std::int64_t accepted,
                       const std::vector<store::SendingResult>& rows);
// Newest first.
Result<std::vector<SendingRecord>> list_sendings(store::CampaignDoc& doc);

Result<std::vector<std::string>> list_test_numbers(store::CampaignDoc& doc);
// Trimmed, blank ones dropped, order kept, each once; nothing written when the list is unchanged. Neither
// counted nor checked here.
Result<void> set_test_numbers(store::CampaignDoc& doc, const std::vector<std::string>& phones);

// Compact JSON, keys in byte order: the message, the filters, and the batches when the send has two or more.
Result<std::string> snapshot(const Message& message, const Filters& filters, const Batches& batches,
                             std::size_t batch_count);

// The stored "campaignName" when it is a non-blank text; else the name of the latest accepted real sending;
// else the base dated with now. The last two are stored, so that later batches keep the name.
Result<std::string> campaign_name(store::CampaignDoc& doc, std::string_view base,
                                  std::chrono::system_clock::time_point now);
// base, " - ", suffix, the base trimmed and cut so that the whole counts at most 100 characters.
std::string dated_name(std::string_view base, std::string_view suffix);

}  // namespace tolvix::sending
