// Export settings and results, the blocklist kind, and the arguments of the export, results, history and
// blocklist operations.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/describe.h"
#include "records/rows.h"

namespace tolvix {

enum class Format { csv, xlsx };
enum class Encoding { utf8Bom, utf8, windows1252 };

namespace blocklists {
// blacklist: the unsubscribed numbers (STOP); bouncelist: the invalid numbers.
enum class Kind { blacklist, bouncelist };
}  // namespace blocklists

struct ExportSpec {
    std::string path;
    Format format = Format::csv;
    std::string separator = ";";
    Encoding encoding = Encoding::utf8Bom;
    bool country = false;
    bool state = false;
    bool highlight = false;
    bool sent = false;
    std::map<std::int64_t, std::string> highlightNames;
    bool operator==(const ExportSpec&) const = default;
};

struct ExportResult {
    std::uint64_t rows = 0;
    std::string path;
    std::uint64_t replacedChars = 0;
    bool operator==(const ExportResult&) const = default;
};

struct HistoryExportResult {
    std::string path;
    std::uint64_t sendings = 0;
    std::uint64_t rows = 0;
    std::vector<std::string> failed;
    bool operator==(const HistoryExportResult&) const = default;
};

struct ExportRowsArgs {
    Target target;
    ExportSpec spec;
    bool operator==(const ExportRowsArgs&) const = default;
};

struct GroupOpt {
    std::optional<std::int64_t> group;
    bool operator==(const GroupOpt&) const = default;
};

struct ResultsDetailsArgs {
    std::int64_t group = 0;
    std::optional<std::string> state;
    std::int64_t offset = 0;
    std::int64_t limit = 0;
    bool operator==(const ResultsDetailsArgs&) const = default;
};

struct RowsStatusesArgs {
    std::vector<std::int64_t> ids;
    bool operator==(const RowsStatusesArgs&) const = default;
};

struct ScheduledCancelArgs {
    std::int64_t group = 0;
    bool operator==(const ScheduledCancelArgs&) const = default;
};

struct ApiScheduledCancelArgs {
    std::vector<records::Json> sendingIds;
    bool operator==(const ApiScheduledCancelArgs&) const = default;
};

struct ApiHistoryArgs {
    std::int64_t days = 0;
    bool operator==(const ApiHistoryArgs&) const = default;
};

struct ApiHistoryExportArgs {
    std::int64_t days = 0;
    ExportSpec spec;
    bool operator==(const ApiHistoryExportArgs&) const = default;
};

struct Account {
    std::string account;
    bool operator==(const Account&) const = default;
};

struct ListsSyncArgs {
    std::string account;
    bool force = false;
    bool operator==(const ListsSyncArgs&) const = default;
};

struct ListsNumbersArgs {
    std::string account;
    blocklists::Kind kind = blocklists::Kind::blacklist;
    std::string search;
    bool operator==(const ListsNumbersArgs&) const = default;
};

struct ListsPageArgs {
    std::string account;
    blocklists::Kind kind = blocklists::Kind::blacklist;
    std::string search;
    std::int64_t offset = 0;
    std::int64_t limit = 0;
    bool operator==(const ListsPageArgs&) const = default;
};

struct ListsEditArgs {
    std::string account;
    blocklists::Kind kind = blocklists::Kind::blacklist;
    std::optional<std::string> text;
    std::optional<std::string> file;
    std::vector<std::string> entries;
    std::optional<std::int64_t> confirm;
    bool operator==(const ListsEditArgs&) const = default;
};

struct ListsExportArgs {
    std::string account;
    blocklists::Kind kind = blocklists::Kind::blacklist;
    std::string path;
    bool operator==(const ListsExportArgs&) const = default;
};

}  // namespace tolvix

namespace tolvix::records {

template <>
inline constexpr auto describe<Format> = plain_enum<Format>({{"csv", Format::csv}, {"xlsx", Format::xlsx}});

template <>
inline constexpr auto describe<Encoding> = plain_enum<Encoding>(
    {{"utf8Bom", Encoding::utf8Bom}, {"utf8", Encoding::utf8}, {"windows1252", Encoding::windows1252}});

template <>
inline constexpr auto describe<blocklists::Kind> = plain_enum<blocklists::Kind>(
    {{"blacklist", blocklists::Kind::blacklist}, {"bouncelist", blocklists::Kind::bouncelist}});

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
    record<ExportResult>("struct ExportResult", field<&ExportResult::rows>("rows", u64, required),
                         field<&ExportResult::path>("path", str, required),
                         field<&ExportResult::replacedChars>("replacedChars", u64, required));

template <>
inline constexpr auto describe<HistoryExportResult> = record<HistoryExportResult>(
    "struct HistoryExportResult", field<&HistoryExportResult::path>("path", str, required),
    field<&HistoryExportResult::sendings>("sendings", u64, required),
    field<&HistoryExportResult::rows>("rows", u64, required),
    field<&HistoryExportResult::failed>("failed", array_of(str), required));

template <>
inline constexpr auto describe<ExportRowsArgs> =
    record<ExportRowsArgs>("struct E", field<&ExportRowsArgs::target>("target", rec<Target>, required),
                           field<&ExportRowsArgs::spec>("spec", rec<ExportSpec>, required));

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

template <>
inline constexpr auto describe<ApiScheduledCancelArgs> = record<ApiScheduledCancelArgs>(
    "struct A", field<&ApiScheduledCancelArgs::sendingIds>("sendingIds", array_of(any), required));

template <>
inline constexpr auto describe<ApiHistoryArgs> =
    record<ApiHistoryArgs>("struct A", field<&ApiHistoryArgs::days>("days", i64, required));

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

template <>
inline constexpr auto describe<ListsEditArgs> = record<ListsEditArgs>(
    "struct W", field<&ListsEditArgs::account>("account", str, required),
    field<&ListsEditArgs::kind>("kind", rec<blocklists::Kind>, required),
    field<&ListsEditArgs::text>("text", str, default_none), field<&ListsEditArgs::file>("file", str, default_none),
    field<&ListsEditArgs::entries>("entries", array_of(str), defaulted),
    field<&ListsEditArgs::confirm>("confirm", i64, default_none));

template <>
inline constexpr auto describe<ListsExportArgs> =
    record<ListsExportArgs>("struct E", field<&ListsExportArgs::account>("account", str, required),
                            field<&ListsExportArgs::kind>("kind", rec<blocklists::Kind>, required),
                            field<&ListsExportArgs::path>("path", str, required));

}  // namespace tolvix::records
