// Sendings the service holds scheduled, cancelled one id at a time: what was cancelled, what was refused and
// why, and the campaign's rows of the cancelled ones. The service call is never made under the document lock;
// the two functions that read or write the campaign expect their caller to hold it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "store/campaign_doc.h"
#include "tolapi/api.h"

namespace tolvix::account {

// How a refused id is named in its error: an account's sending ("Envoi {id}") or a campaign's batch ("Lot {id}").
enum class IdKind { sending, batch };

struct CancelOutcome {
    std::vector<std::string> cancelled;  // in the order tried
    std::vector<std::string> errors;     // one per id not cancelled, then possibly the session text
};

// DELETE "/scheduled" for each id in order. A refused session before any cancellation fails the whole call
// with the session marker, so that it is run again after a refresh; after one, the session text ends the list
// and the remaining ids are not tried. A 404 means the service no longer holds the sending scheduled.
Result<CancelOutcome> cancel_scheduled(const tolapi::ApiContext& context, const std::vector<std::string>& ids,
                                       IdKind kind);

// A service id as the page may give it: a text unchanged, any other value in its compact JSON form.
std::string id_text(const nlohmann::json& value);

// The service ids of the group's batches still scheduled, newest first.
Result<std::vector<std::string>> scheduled_batches(store::CampaignDoc& doc, std::int64_t group);

// Every row of each id becomes "cancelled"; the first failure stops.
Result<void> mark_cancelled(store::CampaignDoc& doc, const std::vector<std::string>& ids);

}  // namespace tolvix::account
