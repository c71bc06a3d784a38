// Records that the results, blocklist and check-list subsystems build and the page receives.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/describe.h"
#include "records/export.h"

namespace tolvix {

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

struct ReplyRow {
    std::optional<std::int64_t> rowId;
    std::string fromNumber;
    std::string message;
    std::string receivedAt;
    std::string firstValue;
    bool operator==(const ReplyRow&) const = default;
};

struct StatusRow {
    std::optional<std::int64_t> rowId;
    std::string phone;
    std::optional<std::string> state;
    std::optional<std::string> label;
    std::optional<std::string> sentAt;
    std::optional<std::string> updatedAt;
    std::string firstValue;
    bool operator==(const StatusRow&) const = default;
};

struct BlocklistState {
    blocklists::Kind kind = blocklists::Kind::blacklist;
    std::int64_t count = 0;
    std::optional<std::string> syncedAt;
    std::optional<std::string> error;
    bool operator==(const BlocklistState&) const = default;
};

struct BlocklistEntry {
    std::string msisdn;
    std::string display;
    std::string country;
    std::optional<std::string> addedAt;
    std::optional<std::string> source;
    bool operator==(const BlocklistEntry&) const = default;
};

struct BlocklistProgress {
    std::string op;
    std::string phase;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::optional<blocklists::Kind> kind;
    bool operator==(const BlocklistProgress&) const = default;
};

struct ListPage {
    std::int64_t total = 0;
    std::vector<BlocklistEntry> entries;
    bool operator==(const ListPage&) const = default;
};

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
    std::string step;
    std::string id;
    std::string status;
    std::string summary;
    std::optional<std::string> fix;
    std::optional<std::string> show;
    bool operator==(const CheckStep&) const = default;
};

}  // namespace tolvix

namespace tolvix::records {

template <>
inline constexpr auto describe<ResultCounts> = record<ResultCounts>(
    "struct ResultCounts", field<&ResultCounts::sent>("sent", i64, required),
    field<&ResultCounts::delivered>("delivered", i64, required),
    field<&ResultCounts::pending>("pending", i64, required), field<&ResultCounts::failed>("failed", i64, required),
    field<&ResultCounts::unknown>("unknown", i64, required), field<&ResultCounts::replies>("replies", i64, required),
    field<&ResultCounts::repliers>("repliers", i64, required), field<&ResultCounts::cost>("cost", f64, required));

template <>
inline constexpr auto describe<ResultGroup> = record<ResultGroup>(
    "struct ResultGroup", field<&ResultGroup::groupId>("groupId", i64, required),
    field<&ResultGroup::campaignName>("campaignName", str, required),
    field<&ResultGroup::requestedAt>("requestedAt", str, required),
    field<&ResultGroup::scheduledFor>("scheduledFor", str, optional),
    field<&ResultGroup::batches>("batches", i64, required),
    field<&ResultGroup::statusesAt>("statusesAt", str, optional),
    field<&ResultGroup::counts>("counts", rec<ResultCounts>, required));

template <>
inline constexpr auto describe<ReplyRow> = record<ReplyRow>(
    "struct ReplyRow", field<&ReplyRow::rowId>("rowId", i64, optional),
    field<&ReplyRow::fromNumber>("fromNumber", str, required), field<&ReplyRow::message>("message", str, required),
    field<&ReplyRow::receivedAt>("receivedAt", str, required),
    field<&ReplyRow::firstValue>("firstValue", str, required));

template <>
inline constexpr auto describe<StatusRow> = record<StatusRow>(
    "struct StatusRow", field<&StatusRow::rowId>("rowId", i64, optional),
    field<&StatusRow::phone>("phone", str, required), field<&StatusRow::state>("state", str, optional),
    field<&StatusRow::label>("label", str, optional), field<&StatusRow::sentAt>("sentAt", str, optional),
    field<&StatusRow::updatedAt>("updatedAt", str, optional),
    field<&StatusRow::firstValue>("firstValue", str, required));

template <>
inline constexpr auto describe<BlocklistState> = record<BlocklistState>(
    "struct BlocklistState", field<&BlocklistState::kind>("kind", rec<blocklists::Kind>, required),
    field<&BlocklistState::count>("count", i64, required),
    field<&BlocklistState::syncedAt>("syncedAt", str, optional),
    field<&BlocklistState::error>("error", str, optional));

template <>
inline constexpr auto describe<BlocklistEntry> = record<BlocklistEntry>(
    "struct BlocklistEntry", field<&BlocklistEntry::msisdn>("msisdn", str, required),
    field<&BlocklistEntry::display>("display", str, required),
    field<&BlocklistEntry::country>("country", str, required),
    field<&BlocklistEntry::addedAt>("addedAt", str, optional),
    field<&BlocklistEntry::source>("source", str, optional));

template <>
inline constexpr auto describe<BlocklistProgress> = record<BlocklistProgress>(
    "struct BlocklistProgress", field<&BlocklistProgress::op>("op", str, required),
    field<&BlocklistProgress::phase>("phase", str, required),
    field<&BlocklistProgress::done>("done", u64, required), field<&BlocklistProgress::total>("total", u64, required),
    field<&BlocklistProgress::kind>("kind", rec<blocklists::Kind>, optional));

template <>
inline constexpr auto describe<ListPage> =
    record<ListPage>("struct ListPage", field<&ListPage::total>("total", i64, required),
                     field<&ListPage::entries>("entries", array_of(rec<BlocklistEntry>), required));

template <>
inline constexpr auto describe<CheckItem> = record<CheckItem>(
    "struct CheckItem", field<&CheckItem::id>("id", str, required), field<&CheckItem::group>("group", str, required),
    field<&CheckItem::label>("label", str, required), field<&CheckItem::status>("status", str, required),
    field<&CheckItem::summary>("summary", str, required),
    field<&CheckItem::details>("details", array_of(str), required), field<&CheckItem::fix>("fix", str, optional),
    field<&CheckItem::show>("show", str, optional));

template <>
inline constexpr auto describe<CheckStep> = record<CheckStep>(
    "struct CheckStep", field<&CheckStep::step>("step", str, required), field<&CheckStep::id>("id", str, required),
    field<&CheckStep::status>("status", str, required), field<&CheckStep::summary>("summary", str, required),
    field<&CheckStep::fix>("fix", str, optional), field<&CheckStep::show>("show", str, optional));

}  // namespace tolvix::records
