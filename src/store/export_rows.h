// The export's reading of recipient rows: a slice of ids is one statement stepped in id order, and each row's
// cells reach the caller as views of SQLite's own text, so that no row is copied on its way to a file.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "records/document.h"
#include "store/campaign_doc.h"

namespace tolvix::store {

struct ExportRow {
    std::int64_t id = 0;
    std::string_view phone;
    std::string_view country;
    std::string_view state;  // empty unless asked
    std::optional<std::int64_t> highlight;
    std::span<const std::string_view> values;  // one per column asked, in that order; "" where a cell has none
};

// The row and its views hold only until the sink returns.
using ExportRowSink = std::function<Result<void>(const ExportRow&)>;

// Hands over the rows of `ids` in that order, each id once; an id without a row is skipped. The state costs
// subqueries per row, so it is read only when asked. A sink's error stops the reading and comes back as it
// is. Answers how many rows were handed over.
Result<std::uint64_t> read_export_rows(CampaignDoc& doc, std::span<const std::int64_t> ids,
                                       std::span<const ColumnRec> columns, bool state, const ExportRowSink& on_row);

}  // namespace tolvix::store
