// One request to the service's "/send" (also the body of a cost calculation) and the reading of its reply.
// The body is written with every object's keys in ascending order and its texts in Unicode form C.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "message/functions.h"
#include "sending/records.h"
#include "sending/selection.h"
#include "store/campaign_doc.h"

namespace tolvix::sending {

// Recipients in one request to the service, for a send and for a cost calculation alike.
inline constexpr std::size_t kRequestSize = 1000;

// The tokens of a request's recipients by msisdn, in request order: a number given twice (duplicates allowed)
// keeps both tokens, credited in order by the replies that omit the token.
using TokenMap = std::map<std::string, std::vector<std::string>, std::less<>>;
TokenMap token_map(const std::vector<SelectedRecipient>& recipients);

// The body of one request, or the campaign file's message when the message, the columns or the filters
// cannot be read. `values` is what compute_for_rows gave for the message text.
Result<nlohmann::json> request_fields(store::CampaignDoc& doc, const std::vector<SelectedRecipient>& recipients,
                                      std::string_view campaign_name, bool test,
                                      const std::optional<std::string>& scheduled,
                                      const functions::FunctionValues& values);

// The bodies of the service's cost calculation: the recipients in consecutive chunks of 1,000, each built as
// a send request named "Coût" (never a test); the first chunk that cannot be built ends it with its message.
Result<std::vector<nlohmann::json>> cost_bodies(store::CampaignDoc& doc, const std::vector<SelectedRecipient>& recipients,
                                                const std::optional<std::string>& scheduled,
                                                const functions::FunctionValues& values);

// One element of "OK", "Invalid" or "Filtered"; none when its recipient cannot be told. An element without its
// own token takes the next unused token of its number from `unused`.
std::optional<RecipientResult> parse_recipient_result(const nlohmann::json& element, TokenMap& unused);
// Never fails: whatever cannot be read is left out.
SendResult parse_send_result(const nlohmann::json& reply, const TokenMap& tokens);

}  // namespace tolvix::sending
