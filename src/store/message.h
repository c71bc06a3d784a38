// The campaign's message, its settings, meta values, highlight colour names and test numbers.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "records/message.h"
#include "records/texts.h"
#include "store/campaign_doc.h"

namespace tolvix::store {

inline constexpr std::string_view kMessageRowSql =
    "SELECT sender, text, encoding, strategy, allow_reply, vocalization FROM message WHERE id = 1";

// Maps the single row of a statement prepared from kMessageRowSql.
Result<Message> read_message_row(sqlite::Statement& stmt);
Result<Message> get_message(CampaignDoc& doc);
// Writes only when the normalised message differs from the stored one.
Result<void> set_message(CampaignDoc& doc, const Message& message);

// None for a key never written or whose stored text is not JSON.
Result<std::optional<records::Json>> get_setting(CampaignDoc& doc, std::string_view key);
// Writes only when the stored value differs as JSON, kinds included (1 and 1.0 differ).
Result<void> set_setting(CampaignDoc& doc, std::string_view key, const records::Json& value);
// The default filters when none are stored or the stored value cannot be read.
Result<Filters> get_filters(CampaignDoc& doc);

Result<void> set_meta(CampaignDoc& doc, std::string_view key, std::string_view value);

Result<std::unordered_map<std::int64_t, std::string>> list_highlight_labels(CampaignDoc& doc);
// An empty (or blank) label removes the colour's name.
Result<void> set_highlight_label(CampaignDoc& doc, std::int64_t code, std::string_view label);

Result<void> add_test_numbers(CampaignDoc& doc, const std::vector<std::string>& phones);

// JSON equality that tells number kinds apart, unlike nlohmann's operator==.
bool same_json(const records::Json& a, const records::Json& b);

}  // namespace tolvix::store
