// The search panel's filter and the rules of functions and sending filters, as SQL conditions over the
// recipients aliased r. Every value the user gives is appended as a numbered parameter.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "records/document.h"
#include "records/view.h"

namespace tolvix::results {

// A bound value, in the very form of the store's SQLite layer, so that the store passes its parameters as they are.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// What the conditions take from the store, which owns the recipients table: a column's cell in the row r, and
// the test of a row r that counts as already sent.
struct RecipientSql {
    std::string (*cell)(const ColumnRec& column);
    std::string_view alreadySent;
};

// Appends at most one condition per criterion to conditions and their values to params; "?n" numbers
// continue those already in params. A number typed in a national form finds it in each of `countries` (the
// campaign's) where it reads as a valid number.
Result<void> filter_sql(const Finder& finder, const std::vector<ColumnRec>& columns, const RecipientSql& table,
                        std::vector<std::string>& conditions, std::vector<SqlValue>& params,
                        std::span<const std::string> countries = {});
// "phone", "country" or an existing column's cell name; none for any other name.
std::optional<std::string> field_expr(std::string_view field, const std::vector<ColumnRec>& columns,
                                      const RecipientSql& table);
// The text-search term of each column expression, all comparing the folded column with one placeholder:
// "exact" the whole text, "starts" its first `chars` characters, any other mode (compared exactly) contains.
std::vector<std::string> filter_sql_fold_terms(std::string_view mode, std::size_t chars, std::string_view placeholder,
                                               const std::vector<std::string>& columns);
// Each value appended to params, and its placeholder ("?" and its position there), in order.
std::vector<std::string> filter_sql_terms(const std::vector<std::string>& values, std::vector<SqlValue>& params);
std::vector<std::string> filter_sql_id_terms(const std::vector<std::int64_t>& values, std::vector<SqlValue>& params);
// The rows in one segment of the real sendings' results, optionally of one group.
std::optional<std::string> segment_condition(std::string_view segment, std::optional<std::int64_t> group);

}  // namespace tolvix::results
