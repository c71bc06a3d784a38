// Merge fields: finding {{ name }} in a text, the url and base64 modifiers, the send-date fields, the fields of a
// text that name nothing, and the commercial-hours text of the check list. Names compare through smstext::fold.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "records/document.h"
#include "records/message.h"
#include "store/campaign_doc.h"

namespace date {
class time_zone;
}

namespace tolvix::functions {

// One merge field: [begin, end) covers the braces; text is the field text without its surrounding white space.
struct FieldMatch {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view text;
};

// Every merge field of the text, left to right ({{{x}}} holds {{x}}). Views point into the text.
std::vector<FieldMatch> find_fields(std::string_view text);

enum class Modifier { url, base64 };

struct SplitField {
    Modifier modifier;
    std::string_view inner;  // points into the field text
};

// "url:Prénom", "URL : Prénom", "Base64:phone"; none for a plain name ("url:" included).
std::optional<SplitField> split_field_modifier(std::string_view field);

// The fold of the field text with its modifier removed: what the field names.
std::string field_key(std::string_view field);

// Unreserved characters of RFC 3986 pass; every other byte becomes %XX (upper case).
std::string percent_encode(std::string_view text);
// RFC 4648 standard alphabet with "=" padding.
std::string base64_encode(std::string_view text);
std::string apply_modifier(Modifier modifier, std::string_view value);

// The recipient's values by name fold: the column values and "phone" (then, for rendering, the pairs of
// eval_functions under the fold of their field text).
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using MergeMap = std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>>;

// A send instant with the UTC offset of the local time it is shown in (the caller's clock and zone).
struct SendTime {
    std::chrono::sys_seconds instant;
    std::chrono::minutes offset{0};
};

// The six send-date values in the order Date d'envoi, en lettres, Heure, Jour, Mois, Année.
using SendDateValues = std::array<std::string, 6>;
SendDateValues send_date_values(const SendTime& at);
// The twelve names, French then English, and their keys (same order).
const std::array<std::string_view, 12>& send_date_names();
const std::array<std::string, 12>& send_date_keys();
// The index (0 to 5) of the value that a key names, or none.
std::optional<std::size_t> send_date_index(std::string_view key);

// What a field gives from the merge map and the send dates: the map's value of its whole fold (no encoding),
// else of its key, else the send-date value of its key (none without a send time), encoded by its modifier.
std::optional<std::string> resolve_field(std::string_view field, const MergeMap& values, const SendTime* at);

// The text with each field replaced by what `value` gives for it; a field given none stays as written.
using FieldValue = std::function<std::optional<std::string>(std::string_view field)>;
std::string replace_fields(std::string_view text, const std::vector<FieldMatch>& fields, const FieldValue& value);
std::string replace_fields(std::string_view text, const FieldValue& value);

// The field texts of the text, and of the result texts of the functions it uses, that name nothing: sorted by
// bytes, each once. The pure form takes what the store holds.
std::vector<std::string> unmatched_fields(std::string_view text, const std::vector<ColumnRec>& columns,
                                          const std::vector<MergeFunction>& functions);
Result<std::vector<std::string>> unmatched_fields(store::CampaignDoc& doc, std::string_view text);

// A territory's selected recipients for the commercial-hours rule; a null zone reads as UTC.
struct RecipientGroup {
    std::string key;
    std::int64_t count = 0;
    const date::time_zone* zone = nullptr;
};
struct OutsideHours {
    std::string key;
    std::int64_t count = 0;
    std::string text;  // "21:00", or "dimanche 10:00" translated
    bool operator==(const OutsideHours&) const = default;
};
// Nothing from Monday to Saturday, 08:00:00 to 20:59:59 local time.
std::optional<OutsideHours> weekday_time_text(const RecipientGroup& group, std::chrono::sys_seconds instant);

}  // namespace tolvix::functions
