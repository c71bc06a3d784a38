// The search panel's filter and the rules of functions and sending filters, as SQL conditions over the
// recipients aliased r. Every value the user gives is appended as a numbered parameter.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/document.h"
#include "records/view.h"
#include "store/sqlite.h"

namespace tolvix::results {

// Appends at most one condition per criterion to conditions and their values to params; "?n" numbers
// continue those already in params.
Result<void> filter_sql(const Finder& finder, const std::vector<ColumnRec>& columns,
                        std::vector<std::string>& conditions, std::vector<sqlite::Value>& params);
// "phone", "country" or an existing column's cell name; none for any other name.
std::optional<std::string> field_expr(std::string_view field, const std::vector<ColumnRec>& columns);
// The rows in one segment of the real sendings' results, optionally of one group.
std::optional<std::string> segment_condition(std::string_view segment, std::optional<std::int64_t> group);

}  // namespace tolvix::results
