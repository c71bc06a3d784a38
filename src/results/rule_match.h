// The rules of a personalisation function tested on one row in memory, with the very meaning of their SQL
// conditions (filter_sql): a reader that already holds the row's cells needs no query of its own.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/document.h"
#include "records/view.h"

namespace tolvix::results {

class RowRules {
public:
    // None when a rule reads the phone as typed, which a scan of the selection does not hold, or names an
    // operator the conditions refuse: the query then decides, and reports.
    static std::optional<RowRules> make(const std::vector<Rule>& rules, bool any, const std::vector<ColumnRec>& columns);

    // The columns the rules read, in column order: test() takes their cells in that order.
    const std::vector<ColumnRec>& columns() const { return columns_; }
    // `cells`: each cell of columns() as stored, none for one that is not a text (a blob); a NULL cell is "".
    // Not for two threads at once.
    bool test(std::string_view country, std::span<const std::optional<std::string_view>> cells) const;

private:
    enum class Op { empty, not_empty, equals, not_equals, starts, not_starts, ends, not_ends, contains, not_contains };
    struct Test {
        Op op;
        std::optional<std::size_t> cell;  // of columns(); none reads the country
        std::string value;                // folded
    };
    std::string_view folded(std::optional<std::string_view> text) const;

    std::vector<Test> tests_;
    std::vector<ColumnRec> columns_;
    bool any_ = false;
    mutable std::string fold_;
};

}  // namespace tolvix::results
