/*
 * Prepares rules once, with folded values and cell positions, then decides rows in memory without
 * a query. make skips and refuses rules in the same order as filter_sql, and test compares folded
 * texts as its SQL terms do, so a change to either has to be made in both. Cells are folded one at
 * a time into a single shared buffer.
 */
#include "results/rule_match.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "i18n/white_space.h"
#include "results/fold.h"

namespace tolvix::results {

std::optional<RowRules> RowRules::make(const std::vector<Rule>& rules, bool any,
                                       const std::vector<ColumnRec>& columns) {
    static constexpr std::pair<std::string_view, Op> kOps[] = {
        {"equals", Op::equals}, {"not_equals", Op::not_equals}, {"starts", Op::starts},
        {"not_starts", Op::not_starts}, {"ends", Op::ends}, {"not_ends", Op::not_ends},
        {"contains", Op::contains}, {"not_contains", Op::not_contains}};
    RowRules out;
    out.any_ = any;
    // Runs parallel to out.tests_: a skipped rule is added to neither, so one index serves both.
    std::vector<const ColumnRec*> read;  // the column of each test, none for the country
    for (const auto& rule : rules) {
        if (rule.field == "phone") return std::nullopt;
        const ColumnRec* column = nullptr;
        if (rule.field != "country") {
            // A column is named by "c" and its id: "c7" is the column with id 7.
            auto found = std::ranges::find_if(columns, [&](const ColumnRec& c) { return rule.field == "c" + std::to_string(c.id); });
            if (found == columns.end()) continue;  // the conditions skip a field they do not know
            column = &*found;
        }
        Test test{Op::empty, std::nullopt, {}};
        if (rule.op == "empty" || rule.op == "not_empty") {
            test.op = rule.op == "empty" ? Op::empty : Op::not_empty;
        } else {
            test.value = fold(i18n::trim_white_space(rule.value));
            if (test.value.empty()) continue;
            auto op = std::ranges::find(kOps, std::string_view(rule.op), &std::pair<std::string_view, Op>::first);
            if (op == std::end(kOps)) return std::nullopt;
            test.op = op->second;
        }
        out.tests_.push_back(std::move(test));
        read.push_back(column);
    }
    // Going through columns instead of read gives each column once, in its own order, even when
    // several rules read it.
    for (const auto& column : columns)
        if (std::ranges::find(read, &column) != read.end()) out.columns_.push_back(column);
    // Positions can be set only now that columns_ is complete. Rules on c3 then c1 give columns_
    // {c1, c3}, and cells 1 and 0.
    for (std::size_t i = 0; i < out.tests_.size(); ++i)
        if (read[i])
            out.tests_[i].cell = static_cast<std::size_t>(
                std::ranges::find(out.columns_, read[i]->id, &ColumnRec::id) - out.columns_.begin());
    return out;
}

// What the conditions' tol_fold gives: "" for anything but valid UTF-8 text, else the search fold, which leaves
// ASCII but its capitals as it is.
std::string_view RowRules::folded(std::optional<std::string_view> text) const {
    // The view returned points into fold_ and lasts until the next call, so two folded texts
    // cannot be held at once.
    if (!text || !base::valid_utf8(*text)) return {};
    if (std::ranges::any_of(*text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        fold_ = fold(*text);
        return fold_;
    }
    fold_.assign(*text);
    for (char& c : fold_)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return fold_;
}

bool RowRules::test(std::string_view country, std::span<const std::optional<std::string_view>> cells) const {
    for (const auto& t : tests_) {
        // A test without a cell index reads the country. An index past the end of cells reads as
        // empty text.
        const std::string_view f = folded(t.cell ? (*t.cell < cells.size() ? cells[*t.cell] : std::string_view())
                                                 : std::optional<std::string_view>(country));
        bool holds = false;
        switch (t.op) {
            // SQLite's trim takes off spaces alone.
            case Op::empty: holds = f.find_first_not_of(' ') == std::string_view::npos; break;
            case Op::not_empty: holds = f.find_first_not_of(' ') != std::string_view::npos; break;
            // The folded value is valid UTF-8 with as many characters as the conditions' substr takes, so
            // comparing bytes at either end is comparing those characters.
            case Op::equals: holds = f == t.value; break;
            case Op::not_equals: holds = f != t.value; break;
            case Op::starts: holds = f.starts_with(t.value); break;
            case Op::not_starts: holds = !f.starts_with(t.value); break;
            case Op::ends: holds = f.ends_with(t.value); break;
            case Op::not_ends: holds = !f.ends_with(t.value); break;
            case Op::contains: holds = f.find(t.value) != std::string_view::npos; break;
            case Op::not_contains: holds = f.find(t.value) == std::string_view::npos; break;
        }
        // The first test that settles the answer ends the loop: one that holds under "any", one
        // that fails under "all".
        if (holds == any_) return any_;
    }
    // Here no test settled it: under "all" they all held, under "any" none did. Without tests each
    // row passes, just as filter_sql adds no condition without rules.
    return tests_.empty() || !any_;
}

}  // namespace tolvix::results
