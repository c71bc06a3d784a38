// A blocklist download's reply read into compact entries: streamed through the JSON parser's event interface,
// so that a reply of a million items never becomes a tree, then its numbers and dates read on every core.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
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

// A reply holds at most this many items, and the bytes that many items can take: a longer one is refused
// rather than held.
inline constexpr std::size_t kMaxReplyItems = 5'000'000;
inline constexpr std::size_t kMaxReplyBytes = std::size_t{1} << 30;

// `[]`, `null` and an empty body are an empty list. Any other value, an array none of whose items is an entry,
// nesting deeper than every peer's JSON may go, or one token of more than a megabyte, is the service's error.
Result<std::vector<SyncEntry>> read_reply(std::string_view body);

// The same reply read as its bytes arrive, by a thread of its own over a few blocks of buffer, so that the
// reply's text is never held whole. `feed` waits while the reader is behind.
class ReplyStream {
public:
    ReplyStream();
    ~ReplyStream();
    ReplyStream(const ReplyStream&) = delete;
    ReplyStream& operator=(const ReplyStream&) = delete;

    // False once the reader wants no more bytes (the reply is broken or too long): the download can end.
    bool feed(std::string_view bytes);
    // The end of the reply: what read_reply would answer for all the bytes fed.
    Result<std::vector<SyncEntry>> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// "DateAdded": an RFC 3339 time, or a local time of Europe/Paris; none when unreadable or skipped by a clock change.
std::optional<std::int64_t> read_date(std::string_view text);
// "Id" as a string: trimmed, an optional sign and decimal digits that fit 64 bits.
std::optional<std::int64_t> read_id_text(std::string_view text);

namespace testing {
// Fewer items than kMaxReplyItems, so that a test reaches the bound quickly; none puts it back.
void set_max_reply_items(std::optional<std::size_t> items);
}  // namespace testing

}  // namespace tolvix::blocklists
