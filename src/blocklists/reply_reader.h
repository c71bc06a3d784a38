// A blocklist download's reply read into compact entries: streamed through the JSON parser's event interface,
// so that a reply of a million items never becomes a tree, then its numbers and dates read on every core.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tolvix::blocklists {

struct SyncEntry {
    std::string msisdn;  // never empty
    std::optional<std::int64_t> id;
    std::optional<std::int64_t> added_at;  // Unix seconds
    std::optional<std::string> source;     // trimmed, ASCII lower case
};

// Any value other than an array counts as an empty one; a body that is not JSON is the service's error.
Result<std::vector<SyncEntry>> read_reply(std::string_view body);

// "DateAdded": an RFC 3339 time, or a local time of Europe/Paris; none when unreadable or skipped by a clock change.
std::optional<std::int64_t> read_date(std::string_view text);
// "Id" as a string: trimmed, an optional sign and decimal digits that fit 64 bits.
std::optional<std::int64_t> read_id_text(std::string_view text);

}  // namespace tolvix::blocklists
