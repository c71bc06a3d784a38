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

// Carries into a campaign database the sendings of another copy of it (a campaign database at `other`) with
// their per-recipient results, statuses and replies, and its « envoyé » marks and their resets, by token. A
// sending is the same in both when both have its token and it is the same (every sending made here has one),
// else when both have the service's sending id and it is the same; a sending with neither is the same as one
// with neither of equal kind, campaign name, request time, batch, schedule and size. Carried ones take new ids
// after the campaign's own, so they count as sent for every row.
//
// A sending still "pending" belongs to the copy that wrote it (its owner) until its outcome arrives: its
// recipients, listed in its intent, count as sent in every other copy meanwhile, and a pending row gives way
// to the same sending finished. Only its owner removes it (a request that never left), so a pending row is
// dropped when the owner's copy lacks it, or the campaign's file does (every copy writes through the file and
// carries what it holds first); the owner itself never takes back one it removed, nor takes anything from
// another copy for one of its own.
struct CarrySides {
    std::optional<std::string> into_owner;  // the copy written into, when it is a work copy
    // The copies whose sendings the copy read holds as they stand: itself, when it is a work copy, and any copy
    // whose sendings it took in from that copy's recovery file.
    std::vector<std::string> from_owners;
    bool from_file = false;                 // the copy read is the campaign's file as it stands
};
// What a carry changed, and the recipients it made count as sent that did not before: reached by a finished
// sending, held by a sending still pending (in progress or interrupted), or marked « envoyé ».
struct Carried {
    std::int64_t changes = 0;  // rows written into the campaign's sendings, results and recipients
    std::int64_t reached = 0;
    std::int64_t pending = 0;
    std::int64_t marked = 0;
    std::int64_t recipients() const { return reached + pending + marked; }
};
// Into the open campaign, whose own sendings are those of its work copy.
Result<Carried> carry_sendings(CampaignDoc& doc, const std::filesystem::path& other, CarrySides sides);
// Into any campaign database (a copy of the file being written).
Result<Carried> carry_sendings(sqlite::Connection& conn, const std::filesystem::path& other, const CarrySides& sides);
// The owner name of the sendings a work copy writes: its file's stem, which no other copy shares.
std::string owner_of(const std::filesystem::path& work_path);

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
    // The sending's identity in every copy, and the copy that made it; none for a converted campaign's record.
    std::optional<std::string> token;
    std::optional<std::string> owner;
    // The tokens of the recipients the request is about to post, as a JSON array, while it is pending.
    std::optional<std::string> intent;
};
Result<std::int64_t> insert_sending(CampaignDoc& doc, const NewSending& row);

// A pending row that holds an error is a request whose post has begun: should its send never finish, that error
// is what the row keeps. Setting the text before the post and taking it back (none) after a refusal that cannot
// have reached the service leaves the next opening able to tell the two apart. While the text is set, the
// recipients of the row's intent are recorded under it, so that they count as sent here during the post.
Result<void> set_unconfirmed_error(CampaignDoc& doc, std::int64_t id, const std::optional<std::string>& error);
// Finishes the rows that a send of this copy (`owner`), or one that names no owner, left pending when its
// process ended, as the send's own finish would: the row whose post had begun becomes "error" with its text and
// no counts, its recipients marked « envoyé », the rows never posted go. A pending row with the service's
// sending id, or one without an owner that has recorded recipients, stays as it is, whatever wrote it: the
// service took it. The pending rows of other copies stay pending, their intents counting as sent here. Only
// for a work copy that no running send holds, that is as it is opened.
Result<void> finish_abandoned_sendings(CampaignDoc& doc, std::string_view owner);
// Whether this copy made any of the sendings it holds.
Result<bool> holds_own_sendings(CampaignDoc& doc);
// The recipients that other copies' pending sendings hold here.
Result<std::int64_t> held_by_other_copies(CampaignDoc& doc);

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
// The per-recipient rows of one sending.
Result<void> delete_sending_results(CampaignDoc& doc, std::int64_t id);
// Every row of that service id becomes "cancelled": the service will not send it.
Result<void> set_sending_cancelled(CampaignDoc& doc, std::string_view api_sending_id);
// Newest first.
Result<std::vector<SendingRecord>> list_sendings(CampaignDoc& doc);

// In the order they were stored.
Result<std::vector<std::string>> list_test_numbers(CampaignDoc& doc);
// The list replaced in one transaction, each number once.
Result<void> replace_test_numbers(CampaignDoc& doc, const std::vector<std::string>& phones);

}  // namespace tolvix::store
