// Records that the results, blocklist and check-list subsystems build and the page receives.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/export.h"

namespace tolvix {

// The counters start at zero and are independent members: nothing here ties `sent` to the sum of
// the others. `cost` is a double, so operator== compares it exactly, without tolerance.
struct ResultCounts {
    std::int64_t sent = 0;
    std::int64_t delivered = 0;
    std::int64_t pending = 0;
    std::int64_t failed = 0;
    std::int64_t unknown = 0;
    std::int64_t replies = 0;
    std::int64_t repliers = 0;
    double cost = 0;
    bool operator==(const ResultCounts&) const = default;
};

// The counts are held by value, so copying a group copies its figures, and a group without any
// figures yet shows zeros. `statusesAt` without a value is what tells that no status time is
// recorded.
struct ResultGroup {
    std::int64_t groupId = 0;
    std::string campaignName;
    std::string requestedAt;
    std::optional<std::string> scheduledFor;
    std::int64_t batches = 0;
    std::optional<std::string> statusesAt;
    ResultCounts counts;
    bool operator==(const ResultGroup&) const = default;
};

// `rowId` has no value when the reply is not tied to a row, so test it before looking a row up; 0
// is not a marker here.
struct ReplyRow {
    std::optional<std::int64_t> rowId;
    std::string fromNumber;
    std::string message;
    std::string receivedAt;
    std::string firstValue;
    std::string display;  // fromNumber as every screen shows a number
    bool operator==(const ReplyRow&) const = default;
};

// `state`, `label` and both times can each be absent on their own, so having one does not imply
// having another.
struct StatusRow {
    std::optional<std::int64_t> rowId;
    std::string phone;
    std::optional<std::string> state;
    std::optional<std::string> label;
    std::optional<std::string> sentAt;
    std::optional<std::string> updatedAt;
    std::string firstValue;
    std::string display;  // phone as every screen shows a number
    bool operator==(const StatusRow&) const = default;
};

// `syncedAt` and `error` are independent: a state can hold the time of a sync together with an
// error.
struct BlocklistState {
    blocklists::Kind kind = blocklists::Kind::blacklist;
    std::int64_t count = 0;
    std::optional<std::string> syncedAt;
    std::optional<std::string> error;
    bool operator==(const BlocklistState&) const = default;
};

// Here `msisdn` is a raw value beside its `display` form; match entries on the former, since the
// latter is made for reading.
struct BlocklistEntry {
    std::string msisdn;
    std::string display;
    std::string country;
    std::optional<std::string> addedAt;
    std::optional<std::string> source;
    bool operator==(const BlocklistEntry&) const = default;
};

// `total` starts at 0, so a percentage needs a check before dividing. `kind` without a value
// leaves the progress tied to no particular list.
struct BlocklistProgress {
    std::string op;
    std::string phase;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::optional<blocklists::Kind> kind;
    bool operator==(const BlocklistProgress&) const = default;
};

// `total` is stored apart from the entries, so it need not equal entries.size() when only one page
// is carried.
struct ListPage {
    std::int64_t total = 0;
    std::vector<BlocklistEntry> entries;
    bool operator==(const ListPage&) const = default;
};

// `details` may be empty, while `fix` and `show` are absent rather than empty when there is
// nothing to offer.
struct CheckItem {
    std::string id;
    std::string group;
    std::string label;
    std::string status;
    std::string summary;
    std::vector<std::string> details;
    std::optional<std::string> fix;
    std::optional<std::string> show;
    bool operator==(const CheckItem&) const = default;
};

// One step of the check list as `steps` returns it.
struct CheckStep {
    // Shares id, status, summary, fix and show with CheckItem and leaves out the group, label and
    // details.
    std::string step;
    std::string id;
    std::string status;
    std::string summary;
    std::optional<std::string> fix;
    std::optional<std::string> show;
    bool operator==(const CheckStep&) const = default;
};

}  // namespace tolvix
