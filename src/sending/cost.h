// The desktop's own estimate of what a sending would cost: the account's price list read from its "/user"
// reply, each selected recipient's final message counted, and the counts priced by the longest matching prefix.
// Callers of message_parts and cost_estimate hold the document lock.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "records/sending.h"
#include "sending/selection.h"
#include "store/campaign_doc.h"

namespace tolvix::sending {

struct Rate {
    std::string prefix;   // without "+"
    std::string country;  // "" when the service names none
    double cost = 0;
    bool operator==(const Rate&) const = default;
};

// The "Rates" of the reply, longest prefix first and equal lengths in byte order, so that the first rate whose
// prefix begins a number is its longest match; a reply without a usable array gives an empty list.
std::vector<Rate> parse_rates(const nlohmann::json& reply);
// One element; none for a missing or unreadable prefix or price.
std::optional<Rate> parse_rate(const nlohmann::json& element);

struct RecipientCount {
    std::string msisdn;
    std::string country;
    std::uint32_t parts = 0;
    bool unicode = false;
};

// Each recipient's final message counted, in the order of the selection. A text without merge fields is
// analysed once per STOP mention (at most three times); only a text with fields is rendered per recipient.
Result<std::vector<RecipientCount>> message_parts(store::CampaignDoc& doc,
                                                  const std::vector<SelectedRecipient>& selected);
// Never fails: a recipient that no rate covers is counted apart and adds nothing to the price.
CostEstimate estimate(const std::vector<RecipientCount>& counts, const std::vector<Rate>& rates);
Result<CostEstimate> cost_estimate(store::CampaignDoc& doc, const std::vector<SelectedRecipient>& selected,
                                   const std::vector<Rate>& rates);

}  // namespace tolvix::sending
