// The service's own cost calculation: the requests a real send would post, posted to "/cost" instead on at most
// four threads, and the replies added up into what the page shows before it asks for confirmation. The
// recipients come from the same streamed selection as the send's, and each body is built by the worker that
// claims it: a million recipients weigh on the disk, not on the memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/decimal.h"
#include "base/result.h"
#include "message/functions_merge/functions.h"
#include "sending/requests.h"
#include "sending/selection.h"
#include "store/doc_state.h"
#include "tolapi/api.h"

namespace tolvix::sending {

inline constexpr std::size_t kCostWorkers = 4;

// What the cost calculation keeps of one reply: the reply without its three lists of recipients, and how many
// each list held.
struct CostReply {
    nlohmann::json reply;  // without "OK", "Filtered" and "Invalid"
    std::int64_t ok = 0;
    std::int64_t filtered = 0;
    std::int64_t invalid = 0;
};
CostReply cost_reply(nlohmann::json reply);

// Everything the cost requests need, read under the document lock, which is released before anything is
// posted: the selection under the stored filters with every user column in column order (the rows themselves
// handed over later from a snapshot taken under the same lock), and what every body shares, named "Coût".
struct CostRequests {
    std::unique_ptr<RecipientSource> recipients;
    BodyParts parts;
    functions::FunctionValues values;
    std::optional<std::string> scheduled;
    // Requests of at most 1,000 recipients, the last one shorter.
    std::size_t count() const;
};
// The message check's blockers and an empty selection are refused here, before any request.
Result<CostRequests> cost_requests(const store::DocState& state, const std::optional<std::string>& scheduled);

// Request i, of `count`, is claimed exactly once by one of min(count, 4) workers. `claim(i)` runs for i = 0, 1, …
// in that order, one at a time, and what it reads goes to `post(i, …)` on the worker that claimed it, which runs
// beside the others. The first failure of either stops the claiming (requests in flight still complete); the
// answer is the failure of the lowest-numbered request that failed, whatever the order in time, else the
// replies in request order.
using CostClaim = std::function<Result<PackedRecipients>(std::size_t i)>;
using CostPost = std::function<Result<nlohmann::json>(std::size_t i, const PackedRecipients& recipients)>;
Result<std::vector<CostReply>> post_claimed(std::size_t count, const CostClaim& claim, const CostPost& post);

// The requests posted to the service's "/cost", each body built from the next recipients of the selection by
// the worker that claims it.
Result<std::vector<CostReply>> post_cost_requests(const tolapi::ApiContext& context, CostRequests& requests);

// A JSON number, or a text read as a decimal number once trimmed; anything else is none.
std::optional<base::Decimal> credits_amount(const nlohmann::json& value);
// The answer of api_cost: totalCost, ok, filtered, invalid, insufficientCredits and credits.
nlohmann::json combine_cost_replies(const std::vector<CostReply>& replies);

}  // namespace tolvix::sending
