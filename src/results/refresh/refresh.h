// The result refresh: the statuses and replies of the campaign's real sendings read from the service into the
// campaign file, one sending after the other. The document lock is never held during a request: it is taken
// to list the sendings, once per sending to store its answers, and once at the end; the work copy's path,
// noted at the start, tells that the campaign is still the one that was read.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "ops/core/call.h"
#include "store/campaign_doc.h"
#include "tolapi/api.h"

namespace tolvix::results {

// "delivered", "pending", "failed" or "unknown" for one element of a "/status" answer: its StatusState when
// it is one of them exactly, else what its StatusCode means.
std::string status_state(const nlohmann::json& status);

// The answers of one sending stored; each returns the rows written (statuses) or newly stored (replies).
// Elements that do not have the expected shape, and statuses of tokens the sending did not have accepted,
// are skipped.
Result<std::int64_t> store_statuses(store::CampaignDoc& doc, std::int64_t sending, const nlohmann::json& answer,
                                    std::string_view refreshed_at);
Result<std::int64_t> store_replies(store::CampaignDoc& doc, std::int64_t sending, const nlohmann::json& answer);

struct RefreshCounts {
    std::int64_t batches = 0;
    std::int64_t statuses = 0;
    std::int64_t replies = 0;
    std::string workCopy;  // the path of the work copy of the campaign that was read
};
// Of one group, or of every group. Ends at the first "/status" failure (what was stored stays stored); a
// "/replies" failure is logged and read as no replies, but for the session marker.
Result<RefreshCounts> refresh(const api::DocCall& call, const tolapi::ApiContext& service,
                              std::optional<std::int64_t> group);

// The campaign open now, if it is the one whose work copy was noted.
Result<api::OpenDoc> same_campaign(const api::DocCall& call, const std::string& work_copy);

}  // namespace tolvix::results
