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
#include "message/functions_merge/functions.h"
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
// The same for the recipients [from, to) of a packed selection.
TokenMap token_map(const PackedRecipients& recipients, std::size_t from, std::size_t to);

// What every request body of a send shares, read from the campaign once: the message, the options and the
// labels of the columns whose cells the recipients carry: a send and a cost calculation carry every user
// column, in column order, as the service is promised.
struct BodyParts {
    nlohmann::json message;
    nlohmann::json options;  // without "ScheduledDateTime"
    std::vector<std::string> labels;
};
Result<BodyParts> body_parts(store::CampaignDoc& doc, const std::vector<ColumnRec>& columns,
                             std::string_view campaign_name, bool test);
// The body of the recipients [from, to) of `recipients`, whose cells are those of the parts' labels. Reads
// nothing of the campaign, so it may run on any thread.
nlohmann::json build_body(const BodyParts& parts, const PackedRecipients& recipients, std::size_t from,
                          std::size_t to, const std::optional<std::string>& scheduled,
                          const functions::FunctionValues& values);

// The same body as JSON text, exactly as build_body(...).dump() writes it, without the tree.
std::string body_text(const BodyParts& parts, const PackedRecipients& recipients, std::size_t from, std::size_t to,
                      const std::optional<std::string>& scheduled, const functions::FunctionValues& values);

// The body of one request, or the campaign file's message when the message, the columns or the filters
// cannot be read. `values` is what compute_for_rows gave for the message text.
Result<nlohmann::json> request_fields(store::CampaignDoc& doc, const std::vector<SelectedRecipient>& recipients,
                                      std::string_view campaign_name, bool test,
                                      const std::optional<std::string>& scheduled,
                                      const functions::FunctionValues& values);

// One element of "OK", "Invalid" or "Filtered"; none when its recipient cannot be told. An element without its
// own token takes the next unused token of its number from `unused`.
std::optional<RecipientResult> parse_recipient_result(const nlohmann::json& element, TokenMap& unused);
// Never fails: whatever cannot be read is left out.
SendResult parse_send_result(const nlohmann::json& reply, const TokenMap& tokens);

}  // namespace tolvix::sending
