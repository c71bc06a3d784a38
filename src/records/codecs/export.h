// The descriptions of the export, history and lists records (records/export.h): what their reader and writer follow.
#pragma once
#include "records/codecs/engine.h"
#include "records/codecs/rows.h"
#include "records/codecs/type_words.h"
#include "records/export.h"

namespace tolvix::records {

// Compile-time tables tie the JSON keys of the export, history and block list records to C++
// members, so one table serves both reading and writing. A field entry pairs a member pointer with
// its key, the shape of its value and a rule for when the key is missing. Enum tables map words to
// enumerators, and larger records embed smaller ones through rec, as ExportSpec does with Format
// and Encoding. Those inner tables stand above their users because a specialization has to be
// declared before its first use. Being inline, the definitions can be included in several source
// files.
template <>
inline constexpr auto describe<Format> = plain_enum<Format>({{"csv", Format::csv}, {"xlsx", Format::xlsx}});

// The quoted words are the outside form and the enumerators are internal. Renaming an enumerator
// leaves the data unchanged, while altering "utf8Bom" stops existing text with that word from
// matching.
template <>
inline constexpr auto describe<Encoding> = plain_enum<Encoding>(
    {{"utf8Bom", Encoding::utf8Bom}, {"utf8", Encoding::utf8}, {"windows1252", Encoding::windows1252}});

// ListsNumbersArgs, ListsPageArgs, ListsEditArgs and ListsExportArgs all reach this table through
// rec. A further kind needs an entry here as well as an enumerator, or it has no word to be read
// from or written as.
template <>
inline constexpr auto describe<blocklists::Kind> = plain_enum<blocklists::Kind>(
    {{"blacklist", blocklists::Kind::blacklist}, {"bouncelist", blocklists::Kind::bouncelist}});

// Only path is required: {"path":"out.csv"} is a full spec, with the other eight keys left to
// their defaults. highlightNames is keyed by integers, but JSON object keys are text, so the entry
// for 3 appears under "3".
template <>
inline constexpr auto describe<ExportSpec> = record<ExportSpec>(
    "struct ExportSpec", field<&ExportSpec::path>("path", str, required),
    field<&ExportSpec::format>("format", rec<Format>, defaulted),
    field<&ExportSpec::separator>("separator", str, defaulted),
    field<&ExportSpec::encoding>("encoding", rec<Encoding>, defaulted),
    field<&ExportSpec::country>("country", boolean, defaulted),
    field<&ExportSpec::state>("state", boolean, defaulted),
    field<&ExportSpec::highlight>("highlight", boolean, defaulted),
    field<&ExportSpec::sent>("sent", boolean, defaulted),
    field<&ExportSpec::highlightNames>("highlightNames", int_map_of(str), defaulted));

template <>
inline constexpr auto describe<ExportResult> =
    record<ExportResult>("struct ExportResult", field<&ExportResult::path>("path", str, required),
                         field<&ExportResult::replacedChars>("replacedChars", u64, required),
                         field<&ExportResult::rows>("rows", u64, required));

// Built with record_as_declared, unlike ExportResult above, so don't assume that the two builders
// are interchangeable. failed is required, so a run without failures still carries the key, with
// an empty array.
template <>
inline constexpr auto describe<HistoryExportResult> = record_as_declared<HistoryExportResult>(
    "struct HistoryExportResult", field<&HistoryExportResult::path>("path", str, required),
    field<&HistoryExportResult::sendings>("sendings", u64, required),
    field<&HistoryExportResult::rows>("rows", u64, required),
    field<&HistoryExportResult::failed>("failed", array_of(str), required));

template <>
inline constexpr auto describe<ExportRowsArgs> =
    record<ExportRowsArgs>("struct E", field<&ExportRowsArgs::target>("target", rec<Target>, required),
                           field<&ExportRowsArgs::spec>("spec", rec<ExportSpec>, required));

// A missing group stays distinct from group 0, because default_none gives an absent value and not
// a number.
template <>
inline constexpr auto describe<GroupOpt> =
    record<GroupOpt>("struct GroupOpt", field<&GroupOpt::group>("group", i64, default_none));

template <>
inline constexpr auto describe<ResultsDetailsArgs> = record<ResultsDetailsArgs>(
    "struct A", field<&ResultsDetailsArgs::group>("group", i64, required),
    field<&ResultsDetailsArgs::state>("state", str, default_none),
    field<&ResultsDetailsArgs::offset>("offset", i64, required),
    field<&ResultsDetailsArgs::limit>("limit", i64, required));

template <>
inline constexpr auto describe<RowsStatusesArgs> =
    record<RowsStatusesArgs>("struct A", field<&RowsStatusesArgs::ids>("ids", array_of(i64), required));

template <>
inline constexpr auto describe<ScheduledCancelArgs> =
    record<ScheduledCancelArgs>("struct A", field<&ScheduledCancelArgs::group>("group", i64, required));

// Elements are any, not i64 as in ScheduledCancelArgs, so [12,"ab"] fits this table. Whoever uses
// the ids has to check each element's type.
template <>
inline constexpr auto describe<ApiScheduledCancelArgs> = record<ApiScheduledCancelArgs>(
    "struct A", field<&ApiScheduledCancelArgs::sendingIds>("sendingIds", array_of(any), required));

template <>
inline constexpr auto describe<ApiHistoryArgs> =
    record<ApiHistoryArgs>("struct A", field<&ApiHistoryArgs::days>("days", i64, required));

// The spec sits under its own key and isn't merged with days: {"days":30,"spec":{"path":"h.csv"}}
// is enough, since ExportSpec fills in the rest.
template <>
inline constexpr auto describe<ApiHistoryExportArgs> =
    record<ApiHistoryExportArgs>("struct A", field<&ApiHistoryExportArgs::days>("days", i64, required),
                                 field<&ApiHistoryExportArgs::spec>("spec", rec<ExportSpec>, required));

template <>
inline constexpr auto describe<Account> =
    record<Account>("struct Account", field<&Account::account>("account", str, required));

template <>
inline constexpr auto describe<ListsSyncArgs> =
    record<ListsSyncArgs>("struct S", field<&ListsSyncArgs::account>("account", str, required),
                          field<&ListsSyncArgs::force>("force", boolean, defaulted));

template <>
inline constexpr auto describe<ListsNumbersArgs> =
    record<ListsNumbersArgs>("struct N", field<&ListsNumbersArgs::account>("account", str, required),
                             field<&ListsNumbersArgs::kind>("kind", rec<blocklists::Kind>, required),
                             field<&ListsNumbersArgs::search>("search", str, defaulted));

template <>
inline constexpr auto describe<ListsPageArgs> = record<ListsPageArgs>(
    "struct P", field<&ListsPageArgs::account>("account", str, required),
    field<&ListsPageArgs::kind>("kind", rec<blocklists::Kind>, required),
    field<&ListsPageArgs::search>("search", str, defaulted), field<&ListsPageArgs::offset>("offset", i64, required),
    field<&ListsPageArgs::limit>("limit", i64, required));

// text, file and entries may all be missing at once, as the table demands only account and kind;
// it can't express that one of them is needed. confirm can be absent, which differs from a confirm
// of 0.
template <>
inline constexpr auto describe<ListsEditArgs> = record<ListsEditArgs>(
    "struct W", field<&ListsEditArgs::account>("account", str, required),
    field<&ListsEditArgs::kind>("kind", rec<blocklists::Kind>, required),
    field<&ListsEditArgs::text>("text", str, default_none), field<&ListsEditArgs::file>("file", str, default_none),
    field<&ListsEditArgs::entries>("entries", array_of(str), defaulted),
    field<&ListsEditArgs::confirm>("confirm", i64, default_none));

// The label "struct E" is also that of ExportRowsArgs, and "struct A" recurs even more often, so a
// label doesn't identify a record.
template <>
inline constexpr auto describe<ListsExportArgs> =
    record<ListsExportArgs>("struct E", field<&ListsExportArgs::account>("account", str, required),
                            field<&ListsExportArgs::kind>("kind", rec<blocklists::Kind>, required),
                            field<&ListsExportArgs::path>("path", str, required));

}  // namespace tolvix::records
