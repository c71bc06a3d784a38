// The descriptions of the campaign document's records (records/document.h): what their reader and writer follow.
#pragma once
#include "records/codecs/engine.h"
#include "records/codecs/message.h"
#include "records/codecs/type_words.h"
#include "records/codecs/view.h"
#include "records/document.h"

namespace tolvix::records {

// width may be missing from an object and is then none, but an array must still hold all five
// elements: optional tolerates an absent key, not a short array. A none is written as null.
template <>
inline constexpr auto describe<ColumnRec> = record<ColumnRec>(
    "struct ColumnRec", field<&ColumnRec::id>("id", i64, required), field<&ColumnRec::label>("label", str, required),
    field<&ColumnRec::mergeKey>("mergeKey", str, required), field<&ColumnRec::position>("position", i64, required),
    field<&ColumnRec::width>("width", i64, optional));

// An array starts with total, whereas the written object ends with it, its keys being sorted from
// blacklist to total.
template <>
inline constexpr auto describe<RecipientCounts> = record<RecipientCounts>(
    "struct RecipientCounts", field<&RecipientCounts::total>("total", i64, required),
    field<&RecipientCounts::ok>("ok", i64, required), field<&RecipientCounts::invalid>("invalid", i64, required),
    field<&RecipientCounts::duplicate>("duplicate", i64, required),
    field<&RecipientCounts::blacklist>("blacklist", i64, required),
    field<&RecipientCounts::bouncelist>("bouncelist", i64, required),
    field<&RecipientCounts::filtered>("filtered", i64, required));

// kind is an ordinary text field here, not the tag of an enum, and any text the codec accepts
// passes.
template <>
inline constexpr auto describe<TableInfo> =
    record<TableInfo>("struct TableInfo", field<&TableInfo::name>("name", str, required),
                      field<&TableInfo::kind>("kind", str, required));

// A link without a lastSync is written with "lastSync":null, so the key is present either way.
template <>
inline constexpr auto describe<ListLink> = record<ListLink>(
    "struct ListLink", field<&ListLink::label>("label", str, required),
    field<&ListLink::lastSync>("lastSync", str, optional), field<&ListLink::linkedAt>("linkedAt", str, required));

// ColumnRec, RecipientCounts and ListLink are described above because this record nests them;
// ViewSpec and Message come from the included codecs. The six optional fields are written as null
// when none, so a reader of the output finds every key each time. A failure in one nested value
// fails the whole record, and view is written before viewLen, a shorter key sorting before one it
// begins.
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

// Carries a whole DocInfo, so an error in writing info also loses the ids. An index of none
// becomes null, distinct from index 0.
template <>
inline constexpr auto describe<RowsAdded> = record<RowsAdded>(
    "struct RowsAdded", field<&RowsAdded::ids>("ids", array_of(i64), required),
    field<&RowsAdded::index>("index", u64, optional), field<&RowsAdded::info>("info", rec<DocInfo>, required));

// source and modifiedAt may be none, but rows and sent must be given: an object without them fails
// instead of counting as 0.
template <>
inline constexpr auto describe<OrphanCopy> = record<OrphanCopy>(
    "struct OrphanCopy", field<&OrphanCopy::id>("id", str, required),
    field<&OrphanCopy::fileName>("fileName", str, required), field<&OrphanCopy::source>("source", str, optional),
    field<&OrphanCopy::modifiedAt>("modifiedAt", str, optional), field<&OrphanCopy::rows>("rows", i64, required),
    field<&OrphanCopy::sent>("sent", i64, required));

// exists is declared last yet written first, as its key sorts before fileName.
template <>
inline constexpr auto describe<Recent> = record<Recent>(
    "struct Recent", field<&Recent::path>("path", str, required), field<&Recent::fileName>("fileName", str, required),
    field<&Recent::folder>("folder", str, required), field<&Recent::openedAt>("openedAt", str, required),
    field<&Recent::exists>("exists", boolean, required));

// An object with only path, recipients, hasMessage and upcoming is read, the other three becoming
// none. An array cannot skip them: it needs null in their places and all seven elements.
template <>
inline constexpr auto describe<WorkInfo> = record<WorkInfo>(
    "struct WorkInfo", field<&WorkInfo::path>("path", str, required),
    field<&WorkInfo::recipients>("recipients", i64, required),
    field<&WorkInfo::hasMessage>("hasMessage", boolean, required),
    field<&WorkInfo::nextScheduled>("nextScheduled", str, optional),
    field<&WorkInfo::upcoming>("upcoming", i64, required), field<&WorkInfo::lastSent>("lastSent", str, optional),
    field<&WorkInfo::modifiedAt>("modifiedAt", str, optional));

// The one record here written in declaration order, so moving a field changes the text that
// write_text gives; the sorted Json tree still orders the keys itself. Reading an object does not
// depend on this order. functions is a count here but a list of texts in DocInfo, and the counts
// mix i64 and u64 to match their members.
template <>
inline constexpr auto describe<LegacyReport> = record_as_declared<LegacyReport>(
    "struct LegacyReport", field<&LegacyReport::rows>("rows", u64, required),
    field<&LegacyReport::columns>("columns", array_of(str), required),
    field<&LegacyReport::renamed>("renamed", array_of(pair_of(str, str)), required),
    field<&LegacyReport::invalid>("invalid", i64, required),
    field<&LegacyReport::duplicate>("duplicate", i64, required),
    field<&LegacyReport::highlighted>("highlighted", u64, required),
    field<&LegacyReport::unknownColors>("unknownColors", u64, required),
    field<&LegacyReport::blacklist>("blacklist", u64, required),
    field<&LegacyReport::bouncelist>("bouncelist", u64, required),
    field<&LegacyReport::alreadySent>("alreadySent", i64, required),
    field<&LegacyReport::sendings>("sendings", u64, required),
    field<&LegacyReport::message>("message", boolean, required),
    field<&LegacyReport::unconvertedFields>("unconvertedFields", array_of(str), required),
    field<&LegacyReport::functions>("functions", u64, required),
    field<&LegacyReport::functionsToRedo>("functionsToRedo", array_of(str), required),
    field<&LegacyReport::testNumbers>("testNumbers", u64, required),
    field<&LegacyReport::stopRuleChanged>("stopRuleChanged", boolean, required),
    field<&LegacyReport::skippedRows>("skippedRows", u64, required),
    field<&LegacyReport::droppedFilter>("droppedFilter", str, optional));

// The single field can also be read from a one-element array; a second element is refused as too
// many.
template <>
inline constexpr auto describe<SenderArg> =
    record<SenderArg>("struct SenderArg", field<&SenderArg::sender>("sender", str, required));
// For calls that cannot go without a path: a missing one is an error here, but none in OptPath.
template <>
inline constexpr auto describe<PathArg> =
    record<PathArg>("struct PathArg", field<&PathArg::path>("path", str, required));
// Both {} and {"path":null} give none, but [] fails with length 0, since optional does not allow a
// short array.
template <>
inline constexpr auto describe<OptPath> =
    record<OptPath>("struct OptPath", field<&OptPath::path>("path", str, optional));
// {} gives no path and the default replace; ["x"] is enough as an array because only replace may
// be cut short.
template <>
inline constexpr auto describe<SaveArgs> =
    record<SaveArgs>("struct SaveArgs", field<&SaveArgs::path>("path", str, optional),
                     field<&SaveArgs::replace>("replace", boolean, defaulted));
// The id is text, unlike the i64 id of Rename and Width.
template <>
inline constexpr auto describe<IdStr> = record<IdStr>("struct IdStr", field<&IdStr::id>("id", str, required));
template <>
inline constexpr auto describe<Label> =
    record<Label>("struct Label", field<&Label::label>("label", str, required));
// Both fields are required, so a call naming only the id fails rather than clearing the label.
template <>
inline constexpr auto describe<Rename> = record<Rename>(
    "struct Rename", field<&Rename::id>("id", i64, required), field<&Rename::label>("label", str, required));
// As an array the list must itself be wrapped, [[3,1,2]]: in a bare [3,1,2] the 3 would be taken
// for the whole order.
template <>
inline constexpr auto describe<Order> =
    record<Order>("struct Order", field<&Order::order>("order", array_of(i64), required));
// width has no none here, unlike in ColumnRec, so this record cannot express a column without a
// width.
template <>
inline constexpr auto describe<Width> = record<Width>(
    "struct Width", field<&Width::id>("id", i64, required), field<&Width::width>("width", i64, required));
// value must be present, but a null is handed to its codec like any other value instead of
// counting as absent.
template <>
inline constexpr auto describe<Setting> = record<Setting>(
    "struct Setting", field<&Setting::key>("key", str, required), field<&Setting::value>("value", any, required));
template <>
inline constexpr auto describe<HlLabel> = record<HlLabel>(
    "struct HlLabel", field<&HlLabel::code>("code", i64, required), field<&HlLabel::label>("label", str, required));
// Shares "struct A" in errors with ApiAiArgs, though the two are distinct types.
template <>
inline constexpr auto describe<RecentsSummaryArgs> =
    record<RecentsSummaryArgs>("struct A", field<&RecentsSummaryArgs::paths>("paths", array_of(str), required));
// Only action is required; {"action":"x"} and ["x"] both leave the rest at the record's default
// values. Defaulted covers an absent key only: a null goes to the field's codec. The writer puts
// out all six keys, defaults included.
template <>
inline constexpr auto describe<ApiAiArgs> = record<ApiAiArgs>(
    "struct A", field<&ApiAiArgs::action>("action", str, required),
    field<&ApiAiArgs::description>("description", str, defaulted), field<&ApiAiArgs::text>("text", str, defaulted),
    field<&ApiAiArgs::tone>("tone", str, defaulted), field<&ApiAiArgs::lng>("lng", str, defaulted),
    field<&ApiAiArgs::emojis>("emojis", boolean, defaulted));

}  // namespace tolvix::records
