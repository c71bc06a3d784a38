// The service's own cost calculation: the bodies a real send would post, posted to "/cost" instead on at most
// four threads, and the replies added up into what the page shows before it asks for confirmation.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/decimal.h"
#include "base/result.h"
#include "store/doc_state.h"
#include "tolapi/api.h"

namespace tolvix::sending {

inline constexpr std::size_t kCostWorkers = 4;

// Under the document lock, released before anything is posted: the message check's blockers, the selection
// under the stored filters and one body of at most 1,000 recipients each, named "Coût".
Result<std::vector<nlohmann::json>> cost_messages(const store::DocState& state,
                                                  const std::optional<std::string>& scheduled);

using CostPost = std::function<Result<nlohmann::json>(const nlohmann::json& body)>;
// Each body posted exactly once by min(bodies, 4) workers that each claim the next unclaimed body. The first
// failure stops the claiming (requests in flight still complete); the answer is the failure of the
// lowest-numbered body that failed, whatever the order in time, else the replies in body order.
Result<std::vector<nlohmann::json>> post_parallel(const std::vector<nlohmann::json>& bodies, const CostPost& post);
// post_parallel over the service's "/cost".
Result<std::vector<nlohmann::json>> cost_requests_parallel(const tolapi::ApiContext& context,
                                                           const std::vector<nlohmann::json>& bodies);

// A JSON number, or a text read as a decimal number once trimmed; anything else is none.
std::optional<base::Decimal> credits_amount(const nlohmann::json& value);
// The answer of api_cost: totalCost, ok, filtered, invalid, insufficientCredits and credits.
nlohmann::json combine_cost_replies(const std::vector<nlohmann::json>& replies);

}  // namespace tolvix::sending
