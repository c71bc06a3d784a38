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

#include "records/message.h"
#include "records/texts.h"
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
    // The recipients its own sendings reached or may have reached whose outcome the campaign's file lacks.
    std::int64_t sent = 0;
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
    std::vector<std::string> columns;
    std::vector<std::pair<std::string, std::string>> renamed;
    std::int64_t invalid = 0;
    std::int64_t duplicate = 0;
    std::uint64_t highlighted = 0;
    std::uint64_t unknownColors = 0;
    std::uint64_t blacklist = 0;
    std::uint64_t bouncelist = 0;
    std::int64_t alreadySent = 0;
    std::uint64_t sendings = 0;
    bool message = false;
    std::vector<std::string> unconvertedFields;
    std::uint64_t functions = 0;
    std::vector<std::string> functionsToRedo;
    std::uint64_t testNumbers = 0;
    bool stopRuleChanged = false;
    std::uint64_t skippedRows = 0;
    // The old campaign's filter on a field, which no sending filter can express: named so that it is redone.
    std::optional<std::string> droppedFilter;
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
// doc_save: replace answers yes to the question asked when the file changed since this copy read or wrote it.
struct SaveArgs {
    std::optional<std::string> path;
    bool replace = false;
    bool operator==(const SaveArgs&) const = default;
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
