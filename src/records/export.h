// Export settings and results, the blocklist kind, and the arguments of the export, results, history and
// blocklist operations.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/blocklists_records/kind.h"
#include "records/rows.h"
#include "records/texts.h"

namespace tolvix {

enum class Format { csv, xlsx };
// Windows-1252 is a single-byte set and can't hold every character that UTF-8 can; Greek letters,
// for example, mostly have no place in it. The order matters too: utf8Bom comes first, so a
// value-initialized Encoding agrees with the default in ExportSpec.
enum class Encoding { utf8Bom, utf8, windows1252 };

struct ExportSpec {
    std::string path;
    Format format = Format::csv;
    std::string separator = ";";
    Encoding encoding = Encoding::utf8Bom;
    bool country = false;
    bool state = false;
    bool highlight = false;
    bool sent = false;
    // Keyed by highlight code, with the same map type as DocInfo::highlightLabels. A code can
    // appear once, and iteration runs in ascending code order, whatever the order of insertion.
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
    // One result can hold both written rows and failures, so a filled path doesn't by itself mean
    // that this list is empty.
    std::vector<std::string> failed;
    bool operator==(const HistoryExportResult&) const = default;
};

struct ExportRowsArgs {
    Target target;
    ExportSpec spec;
    bool operator==(const ExportRowsArgs&) const = default;
};

struct GroupOpt {
    // No group and group 0 are distinct here, whereas ResultsDetailsArgs has a plain integer that
    // starts at 0.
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
    // Each id stays as Json, so this record imposes neither a number nor a string type, unlike the
    // integer group of ScheduledCancelArgs.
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
    // An unset kind means the blacklist, here and in the page, edit and export arguments below.
    // Code aiming at another list must set it each time.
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
    // Unlike text and file, a vector has no absent state: an empty one can't tell "not given" from
    // "given with nothing in it".
    std::vector<std::string> entries;
    // Test for presence, not for a nonzero value: a confirm of 0 is still a value, distinct from
    // none.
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
