// The document summary returned after each change, with its columns and counts, the file-level records
// (recent files, work copies, legacy conversion report), and the arguments of the document, column and
// general operations.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/describe.h"
#include "records/message.h"
#include "records/view.h"

namespace tolvix {

struct ColumnRec {
    std::int64_t id = 0;
    std::string label;
    std::string mergeKey;
    std::int64_t position = 0;
    std::optional<std::int64_t> width;
    bool operator==(const ColumnRec&) const = default;
};

struct RecipientCounts {
    std::int64_t total = 0;
    std::int64_t ok = 0;
    std::int64_t invalid = 0;
    std::int64_t duplicate = 0;
    std::int64_t blacklist = 0;
    std::int64_t bouncelist = 0;
    std::int64_t filtered = 0;
    bool operator==(const RecipientCounts&) const = default;
};

struct TableInfo {
    std::string name;
    std::string kind;  // "table" or "vue"
    bool operator==(const TableInfo&) const = default;
};

// The linked list source as the summary shows it.
struct ListLink {
    std::string label;
    std::optional<std::string> lastSync;
    std::string linkedAt;
    bool operator==(const ListLink&) const = default;
};

struct DocInfo {
    std::string fileName;
    std::optional<std::string> path;
    std::optional<std::string> suggestedPath;
    bool dirty = false;
    std::vector<ColumnRec> columns;
    RecipientCounts counts;
    std::uint64_t viewLen = 0;
    ViewSpec view;
    Message message;
    std::map<std::int64_t, std::string> highlightLabels;
    std::optional<std::string> warning;
    std::optional<std::string> undo;
    std::optional<std::string> redo;
    bool hasSendings = false;
    std::optional<ListLink> listSource;
    std::vector<std::string> functions;
    std::vector<std::string> dateFields;
    bool operator==(const DocInfo&) const = default;
};

struct RowsAdded {
    std::vector<std::int64_t> ids;
    std::optional<std::uint64_t> index;
    DocInfo info;
    bool operator==(const RowsAdded&) const = default;
};

struct OrphanCopy {
    std::string id;
    std::string fileName;
    std::optional<std::string> source;
    std::optional<std::string> modifiedAt;
    std::int64_t rows = 0;
    bool operator==(const OrphanCopy&) const = default;
};

struct Recent {
    std::string path;
    std::string fileName;
    std::string folder;
    std::string openedAt;
    bool exists = false;
    bool operator==(const Recent&) const = default;
};

struct WorkInfo {
    std::string path;
    std::int64_t recipients = 0;
    bool hasMessage = false;
    std::optional<std::string> nextScheduled;
    std::int64_t upcoming = 0;
    std::optional<std::string> lastSent;
    std::optional<std::string> modifiedAt;
    bool operator==(const WorkInfo&) const = default;
};

struct LegacyReport {
    std::uint64_t rows = 0;
    std::int64_t invalid = 0;
    std::int64_t duplicate = 0;
    std::int64_t alreadySent = 0;
    std::uint64_t highlighted = 0;
    std::uint64_t unknownColors = 0;
    std::uint64_t blacklist = 0;
    std::uint64_t bouncelist = 0;
    std::uint64_t sendings = 0;
    std::uint64_t functions = 0;
    std::uint64_t testNumbers = 0;
    std::uint64_t skippedRows = 0;
    bool message = false;
    bool stopRuleChanged = false;
    std::vector<std::string> columns;
    std::vector<std::pair<std::string, std::string>> renamed;
    std::vector<std::string> unconvertedFields;
    std::vector<std::string> functionsToRedo;
    bool operator==(const LegacyReport&) const = default;
};

struct SenderArg {
    std::string sender;
    bool operator==(const SenderArg&) const = default;
};
struct PathArg {
    std::string path;
    bool operator==(const PathArg&) const = default;
};
struct OptPath {
    std::optional<std::string> path;
    bool operator==(const OptPath&) const = default;
};
struct IdStr {
    std::string id;
    bool operator==(const IdStr&) const = default;
};
struct Label {
    std::string label;
    bool operator==(const Label&) const = default;
};
struct Rename {
    std::int64_t id = 0;
    std::string label;
    bool operator==(const Rename&) const = default;
};
struct Order {
    std::vector<std::int64_t> order;
    bool operator==(const Order&) const = default;
};
struct Width {
    std::int64_t id = 0;
    std::int64_t width = 0;
    bool operator==(const Width&) const = default;
};
struct Setting {
    std::string key;
    records::Json value;
    bool operator==(const Setting&) const = default;
};
struct HlLabel {
    std::int64_t code = 0;
    std::string label;
    bool operator==(const HlLabel&) const = default;
};
struct RecentsSummaryArgs {
    std::vector<std::string> paths;
    bool operator==(const RecentsSummaryArgs&) const = default;
};
struct ApiAiArgs {
    std::string action;
    std::string description;
    std::string text;
    std::string tone;
    std::string lng;
    bool emojis = false;
    bool operator==(const ApiAiArgs&) const = default;
};

}  // namespace tolvix

namespace tolvix::records {

template <>
inline constexpr auto describe<ColumnRec> = record<ColumnRec>(
    "struct ColumnRec", field<&ColumnRec::id>("id", i64, required), field<&ColumnRec::label>("label", str, required),
    field<&ColumnRec::mergeKey>("mergeKey", str, required), field<&ColumnRec::position>("position", i64, required),
    field<&ColumnRec::width>("width", i64, optional));

template <>
inline constexpr auto describe<RecipientCounts> = record<RecipientCounts>(
    "struct RecipientCounts", field<&RecipientCounts::total>("total", i64, required),
    field<&RecipientCounts::ok>("ok", i64, required), field<&RecipientCounts::invalid>("invalid", i64, required),
    field<&RecipientCounts::duplicate>("duplicate", i64, required),
    field<&RecipientCounts::blacklist>("blacklist", i64, required),
    field<&RecipientCounts::bouncelist>("bouncelist", i64, required),
    field<&RecipientCounts::filtered>("filtered", i64, required));

template <>
inline constexpr auto describe<TableInfo> =
    record<TableInfo>("struct TableInfo", field<&TableInfo::name>("name", str, required),
                      field<&TableInfo::kind>("kind", str, required));

template <>
inline constexpr auto describe<ListLink> = record<ListLink>(
    "struct ListLink", field<&ListLink::label>("label", str, required),
    field<&ListLink::lastSync>("lastSync", str, optional), field<&ListLink::linkedAt>("linkedAt", str, required));

template <>
inline constexpr auto describe<DocInfo> = record<DocInfo>(
    "struct DocInfo", field<&DocInfo::fileName>("fileName", str, required),
    field<&DocInfo::path>("path", str, optional), field<&DocInfo::suggestedPath>("suggestedPath", str, optional),
    field<&DocInfo::dirty>("dirty", boolean, required),
    field<&DocInfo::columns>("columns", array_of(rec<ColumnRec>), required),
    field<&DocInfo::counts>("counts", rec<RecipientCounts>, required),
    field<&DocInfo::viewLen>("viewLen", u64, required), field<&DocInfo::view>("view", rec<ViewSpec>, required),
    field<&DocInfo::message>("message", rec<Message>, required),
    field<&DocInfo::highlightLabels>("highlightLabels", int_map_of(str), required),
    field<&DocInfo::warning>("warning", str, optional), field<&DocInfo::undo>("undo", str, optional),
    field<&DocInfo::redo>("redo", str, optional), field<&DocInfo::hasSendings>("hasSendings", boolean, required),
    field<&DocInfo::listSource>("listSource", rec<ListLink>, optional),
    field<&DocInfo::functions>("functions", array_of(str), required),
    field<&DocInfo::dateFields>("dateFields", array_of(str), required));

template <>
inline constexpr auto describe<RowsAdded> = record<RowsAdded>(
    "struct RowsAdded", field<&RowsAdded::ids>("ids", array_of(i64), required),
    field<&RowsAdded::index>("index", u64, optional), field<&RowsAdded::info>("info", rec<DocInfo>, required));

template <>
inline constexpr auto describe<OrphanCopy> = record<OrphanCopy>(
    "struct OrphanCopy", field<&OrphanCopy::id>("id", str, required),
    field<&OrphanCopy::fileName>("fileName", str, required), field<&OrphanCopy::source>("source", str, optional),
    field<&OrphanCopy::modifiedAt>("modifiedAt", str, optional), field<&OrphanCopy::rows>("rows", i64, required));

template <>
inline constexpr auto describe<Recent> = record<Recent>(
    "struct Recent", field<&Recent::path>("path", str, required), field<&Recent::fileName>("fileName", str, required),
    field<&Recent::folder>("folder", str, required), field<&Recent::openedAt>("openedAt", str, required),
    field<&Recent::exists>("exists", boolean, required));

template <>
inline constexpr auto describe<WorkInfo> = record<WorkInfo>(
    "struct WorkInfo", field<&WorkInfo::path>("path", str, required),
    field<&WorkInfo::recipients>("recipients", i64, required),
    field<&WorkInfo::hasMessage>("hasMessage", boolean, required),
    field<&WorkInfo::nextScheduled>("nextScheduled", str, optional),
    field<&WorkInfo::upcoming>("upcoming", i64, required), field<&WorkInfo::lastSent>("lastSent", str, optional),
    field<&WorkInfo::modifiedAt>("modifiedAt", str, optional));

template <>
inline constexpr auto describe<LegacyReport> = record<LegacyReport>(
    "struct LegacyReport", field<&LegacyReport::rows>("rows", u64, required),
    field<&LegacyReport::invalid>("invalid", i64, required),
    field<&LegacyReport::duplicate>("duplicate", i64, required),
    field<&LegacyReport::alreadySent>("alreadySent", i64, required),
    field<&LegacyReport::highlighted>("highlighted", u64, required),
    field<&LegacyReport::unknownColors>("unknownColors", u64, required),
    field<&LegacyReport::blacklist>("blacklist", u64, required),
    field<&LegacyReport::bouncelist>("bouncelist", u64, required),
    field<&LegacyReport::sendings>("sendings", u64, required),
    field<&LegacyReport::functions>("functions", u64, required),
    field<&LegacyReport::testNumbers>("testNumbers", u64, required),
    field<&LegacyReport::skippedRows>("skippedRows", u64, required),
    field<&LegacyReport::message>("message", boolean, required),
    field<&LegacyReport::stopRuleChanged>("stopRuleChanged", boolean, required),
    field<&LegacyReport::columns>("columns", array_of(str), required),
    field<&LegacyReport::renamed>("renamed", array_of(pair_of(str, str)), required),
    field<&LegacyReport::unconvertedFields>("unconvertedFields", array_of(str), required),
    field<&LegacyReport::functionsToRedo>("functionsToRedo", array_of(str), required));

template <>
inline constexpr auto describe<SenderArg> =
    record<SenderArg>("struct SenderArg", field<&SenderArg::sender>("sender", str, required));
template <>
inline constexpr auto describe<PathArg> =
    record<PathArg>("struct PathArg", field<&PathArg::path>("path", str, required));
template <>
inline constexpr auto describe<OptPath> =
    record<OptPath>("struct OptPath", field<&OptPath::path>("path", str, optional));
template <>
inline constexpr auto describe<IdStr> = record<IdStr>("struct IdStr", field<&IdStr::id>("id", str, required));
template <>
inline constexpr auto describe<Label> =
    record<Label>("struct Label", field<&Label::label>("label", str, required));
template <>
inline constexpr auto describe<Rename> = record<Rename>(
    "struct Rename", field<&Rename::id>("id", i64, required), field<&Rename::label>("label", str, required));
template <>
inline constexpr auto describe<Order> =
    record<Order>("struct Order", field<&Order::order>("order", array_of(i64), required));
template <>
inline constexpr auto describe<Width> = record<Width>(
    "struct Width", field<&Width::id>("id", i64, required), field<&Width::width>("width", i64, required));
template <>
inline constexpr auto describe<Setting> = record<Setting>(
    "struct Setting", field<&Setting::key>("key", str, required), field<&Setting::value>("value", any, required));
template <>
inline constexpr auto describe<HlLabel> = record<HlLabel>(
    "struct HlLabel", field<&HlLabel::code>("code", i64, required), field<&HlLabel::label>("label", str, required));
template <>
inline constexpr auto describe<RecentsSummaryArgs> =
    record<RecentsSummaryArgs>("struct A", field<&RecentsSummaryArgs::paths>("paths", array_of(str), required));
template <>
inline constexpr auto describe<ApiAiArgs> = record<ApiAiArgs>(
    "struct A", field<&ApiAiArgs::action>("action", str, required),
    field<&ApiAiArgs::description>("description", str, defaulted), field<&ApiAiArgs::text>("text", str, defaulted),
    field<&ApiAiArgs::tone>("tone", str, defaulted), field<&ApiAiArgs::lng>("lng", str, defaulted),
    field<&ApiAiArgs::emojis>("emojis", boolean, defaulted));

}  // namespace tolvix::records
