// The desktop's own estimate of what a sending would cost: the account's price list read from its "/user"
// reply, each selected recipient's final message counted, and the counts priced by the longest matching prefix.
// Callers of message_parts and cost_estimate hold the document lock.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/decimal.h"
#include "base/result.h"
#include "message/functions_merge/fields.h"
#include "message/functions_merge/functions.h"
#include "message/smstext_length/smstext.h"
#include "records/message.h"
#include "records/sending.h"
#include "sending/selection.h"
#include "store/campaign_doc.h"

namespace tolvix::sending {

struct Rate {
    std::string prefix;   // without "+"
    std::string country;  // "" when the service names none
    base::Decimal cost;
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
    bool operator==(const RecipientCount&) const = default;
};

// The count of each recipient's final message, prepared once for a run so that a scan can hand it one selected
// row at a time: the message, the columns its fields can read and what compute_for_rows gave. A text without
// merge fields is analysed once per STOP mention (at most three times); only a text with fields is rendered per
// recipient, and the values of its functions are worked out once per distinct input they read.
class PartCounter {
public:
    PartCounter(Message message, const std::vector<ColumnRec>& columns, functions::FunctionValues values,
                functions::SendTime at);

    // The columns whose cells the count reads, in column order: the only cells a caller needs to hand over.
    const std::vector<ColumnRec>& columns() const { return columns_; }
    const functions::FunctionValues& values() const& { return values_; }
    functions::FunctionValues values() && { return std::move(values_); }

    // `cells` are the recipient's cells of columns(), in that order; they may stop short, as a merge map pairs.
    // `holds`, when given, tells which functions the recipient satisfies (as eval_functions takes it), in place
    // of the values' matching rows.
    RecipientCount count(std::int64_t id, std::string_view msisdn, std::string_view country,
                         std::span<const std::string_view> cells, std::string_view holds = {});

private:
    // Where one merge field of the text, [begin, end) in it, takes its value.
    struct Source {
        std::size_t begin = 0, end = 0;
        enum class Kind { column, phone, named, none } kind = Kind::none;
        std::vector<std::size_t> columns;  // of that key, latest first: the first one present gives the value
        std::size_t name = 0;              // the value of values().names[name]
    };
    const std::vector<std::optional<std::string>>& named_values(std::int64_t id, std::string_view msisdn,
                                                                std::span<const std::string_view> cells,
                                                                std::string_view holds);
    // The characters of the final message when it is made of plain characters alone, which then need no analysis.
    std::optional<std::uint32_t> count_plain(std::string_view msisdn, std::span<const std::string_view> cells,
                                             const std::vector<std::optional<std::string>>* named) const;

    Message message_;
    smstext::Mode mode_;
    functions::FunctionValues values_;
    functions::SendTime at_;
    std::vector<ColumnRec> columns_;
    std::vector<std::string> keys_;  // the fold of each of columns()' labels
    std::vector<Source> sources_;
    std::vector<std::size_t> named_columns_;  // of columns(), those the functions and modifiers read
    bool named_phone_ = false;
    std::array<std::optional<SmsAnalysis>, 3> by_stop_;
    // The characters of each stretch of the text around its fields, of each field as written and of each STOP
    // mention, or none for one not made of plain characters alone (see count_plain).
    std::vector<std::optional<std::uint32_t>> gaps_, written_;
    std::array<std::optional<std::uint32_t>, 3> stops_;
    std::uint32_t per_sms_ = 0, per_part_ = 0;
    bool unicode_ = false;
    std::unordered_map<std::string, std::vector<std::optional<std::string>>> named_;  // by what they read
    std::vector<std::optional<std::string>> spare_;  // the last ones, once named_ is full
    std::string key_, text_;
};

// The counter of the open campaign's stored message and columns.
Result<PartCounter> part_counter(store::CampaignDoc& doc);
// The same with the functions' values already worked out for the message text.
Result<PartCounter> part_counter(store::CampaignDoc& doc, functions::FunctionValues values);

// Each recipient's final message counted, in the order of the selection.
Result<std::vector<RecipientCount>> message_parts(store::CampaignDoc& doc,
                                                  const std::vector<SelectedRecipient>& selected);
// Never fails: a recipient that no rate covers is counted apart and adds nothing to the price. Each destination's
// cost and the total are the exact sums rounded to thousandths; a destination not covered is named by its
// country's name in the page's language, or "+" and the number's first digits.
CostEstimate estimate(const std::vector<RecipientCount>& counts, const std::vector<Rate>& rates);
Result<CostEstimate> cost_estimate(store::CampaignDoc& doc, const std::vector<SelectedRecipient>& selected,
                                   const std::vector<Rate>& rates);

}  // namespace tolvix::sending
