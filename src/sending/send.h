// The send of the open campaign: its preparation under the document lock, the requests posted one by one
// without it, each reply written as it arrives, and the finish that keeps what the service accepted.
//
// Invariants:
// - every sendings row of a send is inserted inside one savepoint before the first post, and everything a body
//   needs from the campaign (the selected recipients with their cells of every user column, the message, the
//   options) is read under that same lock, or, for the recipients' cells, from a read snapshot taken under it
//   and kept on disk; a preparation that fails leaves no row behind;
// - a body is built from that copy, one request ahead of the post, never from the campaign as it stands, and
//   requests are posted one after another in order; only the recipients of the two requests at hand are in
//   memory;
// - the document lock is never held across a post, nor together with the progress lock;
// - a request the service may have acted on is never posted again, and its recipients end up recorded or
//   marked sent: a reply whose write fails stops the posting and is written again in the finish;
// - a real send's rows, each with the tokens it is about to post (its intent), reach the campaign's file before
//   the first post, or the send does not start: every other copy counts those recipients as sent from then on,
//   whatever becomes of this one, until the outcome reaches the file;
// - before a real request's post its row holds the "may have left" text it keeps should the process end
//   before the reply, and its intent's recipients are recorded under it; its recorded reply (or a refusal that
//   cannot have reached the service) takes over from both, so a process killed at any moment leaves nobody the
//   service took open to a later send: the opening of a copy a killed send left turns such a row into "error"
//   with its recipients marked sent, and removes the other pending rows, as the finish would;
// - the send's outcome reaches the file at its end, by the automatic save or on its own;
// - the send fails only when no request returned a sending id and none may have reached the service.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "records/message.h"
#include "records/sending.h"
#include "sending/requests.h"
#include "sending/selection.h"
#include "store/doc_state.h"
#include "tolapi/api.h"

namespace tolvix::sending {

inline constexpr std::size_t kMaxTestNumbers = 10;

// The pieces of the preparation that belong to the selection, the planner and the sendings records.
struct Preparation {
    // The selected recipients, each with the cells of `columns` in that order, as the campaign stands now.
    std::function<Result<std::unique_ptr<RecipientSource>>(store::CampaignDoc&, const Filters&,
                                                           const std::vector<ColumnRec>& columns)>
        select;
    std::function<Result<Batches>(store::CampaignDoc&)> batches;
    std::function<Result<std::vector<PlannedBatch>>(const Batches&, std::uint64_t count,
                                                    const std::optional<std::string>& at,
                                                    std::chrono::system_clock::time_point now)>
        plan;
    std::function<Result<std::vector<std::string>>(store::CampaignDoc&)> test_numbers;
    // The name of a real sending from the campaign's base name; a test sending's is dated by the send.
    std::function<Result<std::string>(store::CampaignDoc&, std::string_view base)> campaign_name;
    std::function<std::string(std::string_view base, std::string_view suffix)> dated_name;
    // The copy of the message and settings each row keeps, for the batch settings the send uses.
    std::function<Result<std::string>(store::CampaignDoc&, const Batches&, std::size_t batch_count)> snapshot;
    // The members "info" and "send" of the result, built under the lock at the finish.
    std::function<Result<nlohmann::json>(store::CampaignDoc&)> state;
};

// What the send reaches outside the campaign: the service, the clock and a pause.
struct SendWorld {
    std::function<std::expected<nlohmann::json, tolapi::SendFailure>(const nlohmann::json& body)> post;
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    bool autoSave = true;
};
// The service at `context`, the system clock and a real pause.
SendWorld service_world(const tolapi::ApiContext& context, bool auto_save);

// One request of a send: its recipients [from, to) in the order of the send's selection, its batch and its row.
struct SendRequest {
    std::size_t from = 0;
    std::size_t to = 0;
    std::optional<std::string> scheduled;
    std::int64_t row = 0;
    std::uint64_t batch = 0;
    std::size_t count() const { return to - from; }
};

// The whole send between the taking and the clearing of the sending flag: the result object with "info",
// "send" and "result", or one message.
Result<nlohmann::json> send_batches(const store::DocState& state, const SendWorld& world, const Preparation& prep,
                                    bool test, const std::optional<std::string>& scheduled_at);

// Mode "test" or "real"; anything else is refused before anything happens.
Result<bool> read_mode(std::string_view mode);

// Takes the sending flag, runs send_batches with a fresh progress record, then clears both.
Result<nlohmann::json> send_campaign(const store::DocState& state, const SendWorld& world, const Preparation& prep,
                                     std::string_view mode, const std::optional<std::string>& scheduled_at);

// The automatic save after a send; the user's message when it fails.
std::optional<std::string> save_after_send(store::CampaignDoc& doc);

}  // namespace tolvix::sending
