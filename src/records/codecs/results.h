// The descriptions of the results' and check list's records (records/results.h): what their reader and writer follow.
// Their keys come out in the order given here, which is the order the page and the exports list them in.
#pragma once
#include "records/codecs/engine.h"
#include "records/codecs/export.h"
#include "records/codecs/type_words.h"
#include "records/results.h"

namespace tolvix::records {

// Seven of the fields use i64, which accepts whatever integer fits 64 signed bits, so a negative
// count passes, while 3.0 is refused as the wrong type. cost uses f64, which also takes an
// integer: 3 is read as 3.0. An infinite or not-a-number cost is written as null, which f64 does
// not read, so the cost has to be finite to come back as the same number.
template <>
inline constexpr auto describe<ResultCounts> = record_as_declared<ResultCounts>(
    "struct ResultCounts", field<&ResultCounts::sent>("sent", i64, required),
    field<&ResultCounts::delivered>("delivered", i64, required),
    field<&ResultCounts::pending>("pending", i64, required), field<&ResultCounts::failed>("failed", i64, required),
    field<&ResultCounts::unknown>("unknown", i64, required), field<&ResultCounts::replies>("replies", i64, required),
    field<&ResultCounts::repliers>("repliers", i64, required), field<&ResultCounts::cost>("cost", f64, required));

// counts is an object of its own, read and written by describe<ResultCounts>, so a key changed
// there changes this record too. That specialization stands first because it must be declared
// before something instantiates describe for its type. The times are plain strings: str checks the
// JSON type and not the format.
template <>
inline constexpr auto describe<ResultGroup> = record_as_declared<ResultGroup>(
    "struct ResultGroup", field<&ResultGroup::groupId>("groupId", i64, required),
    field<&ResultGroup::campaignName>("campaignName", str, required),
    field<&ResultGroup::requestedAt>("requestedAt", str, required),
    field<&ResultGroup::scheduledFor>("scheduledFor", str, optional),
    field<&ResultGroup::batches>("batches", i64, required),
    field<&ResultGroup::statusesAt>("statusesAt", str, optional),
    field<&ResultGroup::counts>("counts", rec<ResultCounts>, required));

// An empty string satisfies str, so a required text can still be empty when it arrives.
template <>
inline constexpr auto describe<ReplyRow> = record_as_declared<ReplyRow>(
    "struct ReplyRow", field<&ReplyRow::rowId>("rowId", i64, optional),
    field<&ReplyRow::fromNumber>("fromNumber", str, required), field<&ReplyRow::message>("message", str, required),
    field<&ReplyRow::receivedAt>("receivedAt", str, required),
    field<&ReplyRow::firstValue>("firstValue", str, required), field<&ReplyRow::display>("display", str, required));

// state is free text with no list of accepted words, so code that branches on it has to cope with
// a word it does not know.
template <>
inline constexpr auto describe<StatusRow> = record_as_declared<StatusRow>(
    "struct StatusRow", field<&StatusRow::rowId>("rowId", i64, optional),
    field<&StatusRow::phone>("phone", str, required), field<&StatusRow::state>("state", str, optional),
    field<&StatusRow::label>("label", str, optional), field<&StatusRow::sentAt>("sentAt", str, optional),
    field<&StatusRow::updatedAt>("updatedAt", str, optional),
    field<&StatusRow::firstValue>("firstValue", str, required), field<&StatusRow::display>("display", str, required));

// Which values kind accepts is decided by the description of blocklists::Kind, not here.
template <>
inline constexpr auto describe<BlocklistState> = record_as_declared<BlocklistState>(
    "struct BlocklistState", field<&BlocklistState::kind>("kind", rec<blocklists::Kind>, required),
    field<&BlocklistState::count>("count", i64, required),
    field<&BlocklistState::syncedAt>("syncedAt", str, optional),
    field<&BlocklistState::error>("error", str, optional));

// msisdn is text, so leading zeros or a plus sign come through unchanged, which an integer codec
// would not allow.
template <>
inline constexpr auto describe<BlocklistEntry> = record_as_declared<BlocklistEntry>(
    "struct BlocklistEntry", field<&BlocklistEntry::msisdn>("msisdn", str, required),
    field<&BlocklistEntry::display>("display", str, required),
    field<&BlocklistEntry::country>("country", str, required),
    field<&BlocklistEntry::addedAt>("addedAt", str, optional),
    field<&BlocklistEntry::source>("source", str, optional));

// done and total use u64, so -1 is refused where the i64 counts above would take it. The two are
// read independently and not compared with each other.
template <>
inline constexpr auto describe<BlocklistProgress> = record_as_declared<BlocklistProgress>(
    "struct BlocklistProgress", field<&BlocklistProgress::op>("op", str, required),
    field<&BlocklistProgress::kind>("kind", rec<blocklists::Kind>, optional),
    field<&BlocklistProgress::phase>("phase", str, required),
    field<&BlocklistProgress::done>("done", u64, required), field<&BlocklistProgress::total>("total", u64, required));

// Reading stops at the first entry that fails, and the whole array fails with it. total is not
// compared with the length of entries, so a page of 50 entries can state a total of 1200.
template <>
inline constexpr auto describe<ListPage> =
    record_as_declared<ListPage>("struct ListPage", field<&ListPage::total>("total", i64, required),
                     field<&ListPage::entries>("entries", array_of(rec<BlocklistEntry>), required));

// An item with nothing to list in details carries an empty array, written as [], because the array
// codec refuses null.
template <>
inline constexpr auto describe<CheckItem> = record_as_declared<CheckItem>(
    "struct CheckItem", field<&CheckItem::id>("id", str, required), field<&CheckItem::group>("group", str, required),
    field<&CheckItem::label>("label", str, required), field<&CheckItem::status>("status", str, required),
    field<&CheckItem::summary>("summary", str, required),
    field<&CheckItem::details>("details", array_of(str), required), field<&CheckItem::fix>("fix", str, optional),
    field<&CheckItem::show>("show", str, optional));

// Several keys match those of CheckItem, but the two descriptions are independent: a key renamed
// in one keeps its old name in the other.
template <>
inline constexpr auto describe<CheckStep> = record_as_declared<CheckStep>(
    "struct CheckStep", field<&CheckStep::step>("step", str, required), field<&CheckStep::id>("id", str, required),
    field<&CheckStep::status>("status", str, required), field<&CheckStep::summary>("summary", str, required),
    field<&CheckStep::fix>("fix", str, optional), field<&CheckStep::show>("show", str, optional));

}  // namespace tolvix::records
