// The campaign's sendings records: one row per request sent, its reply's counts, the listing the send page
// shows, the test numbers, and the questions the summary and the anonymisation ask.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/sending.h"
#include "store/campaign_doc.h"

namespace tolvix::store {

// Whether a real (or converted) sending reached at least one recipient still in the list.
Result<bool> has_sendings(CampaignDoc& doc);
// The request time of the latest real (or converted) sending, as stored; none before the first.
Result<std::optional<std::string>> last_sending_time(CampaignDoc& doc);

// The message text of the newest test sending that was sent or scheduled; none when there is none or its
// snapshot holds no text.
Result<std::optional<std::string>> last_test_text(CampaignDoc& doc);

// Carries into the campaign the sendings of another copy of it (a campaign database at `other`) that it lacks,
// with their per-recipient results, statuses and replies, and the results, statuses and replies it lacks of
// the sendings both hold. A sending is the same in both when both have the service's sending id and it is the
// same; a sending without one is the same as one without one of equal kind, campaign name, request time,
// batch, schedule and size. Carried ones take new ids after the campaign's own, so they count as sent for
// every row. The number of sendings carried, of the rows of results, statuses and replies carried, and of
// recipients that count as sent only since.
struct Carried {
    std::int64_t sendings = 0;
    std::int64_t results = 0;
    std::int64_t recipients = 0;
};
Result<Carried> carry_sendings(CampaignDoc& doc, const std::filesystem::path& other);
// The same into any campaign database (a copy of the file being written).
Result<Carried> carry_sendings(sqlite::Connection& conn, const std::filesystem::path& other);

// One request of a send, as it is inserted ("pending").
struct NewSending {
    std::optional<std::int64_t> group;  // none for the first request of a send: the row becomes its own group
    std::string kind;
    std::string campaign_name;
    std::string requested_at;
    std::optional<std::string> scheduled_for;
    std::int64_t nb_requested = 0;
    std::int64_t batch_index = 0;
    std::int64_t batch_count = 0;
    std::optional<std::string> snapshot;  // none for a record made without one (a converted campaign's)
};
Result<std::int64_t> insert_sending(CampaignDoc& doc, const NewSending& row);

// A pending row that holds an error is a request whose post has begun: should its send never finish, that error
// is what the row keeps. Setting the text before the post and taking it back (none) after a refusal that cannot
// have reached the service leaves the next opening able to tell the two apart.
Result<void> set_unconfirmed_error(CampaignDoc& doc, std::int64_t id, const std::optional<std::string>& error);
// Finishes the rows that a send left pending when its process ended, as the send's own finish would: the row
// whose post had begun becomes "error" with its text and no counts, the rows never posted go. A pending row
// with the service's sending id or with recorded recipients stays as it is, whatever wrote it: the service took
// it. Only for a work copy that no running send holds, that is as it is opened.
Result<void> finish_abandoned_sendings(CampaignDoc& doc);

struct SendingOutcome {
    std::optional<std::string> api_sending_id;
    std::string status;
    std::int64_t nb_ok = 0;
    std::int64_t nb_invalid = 0;
    std::int64_t nb_filtered = 0;
    double total_cost = 0;
    std::optional<std::string> error;
};
Result<void> set_sending_outcome(CampaignDoc& doc, std::int64_t id, const SendingOutcome& outcome);
// A past sending of a converted campaign: "sent" with its counts.
Result<void> set_sending_sent(CampaignDoc& doc, std::int64_t id, std::int64_t ok, std::int64_t filtered,
                              std::int64_t invalid);
Result<void> delete_sending(CampaignDoc& doc, std::int64_t id);
// Every row of that service id becomes "cancelled": the service will not send it.
Result<void> set_sending_cancelled(CampaignDoc& doc, std::string_view api_sending_id);
// Newest first.
Result<std::vector<SendingRecord>> list_sendings(CampaignDoc& doc);

// In the order they were stored.
Result<std::vector<std::string>> list_test_numbers(CampaignDoc& doc);
// The list replaced in one transaction, each number once.
Result<void> replace_test_numbers(CampaignDoc& doc, const std::vector<std::string>& phones);

}  // namespace tolvix::store
