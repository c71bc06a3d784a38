// The values of an Access (Jet) table's cells and the rules that turn them into the integers, texts, flags and
// dates of a legacy campaign. Every rule takes any kind of cell, or none for a missing cell, and never fails.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tolvix::legacy {

// Days from 1899-12-30 00:00, the fraction being the time of day.
struct DateCell {
    double days = 0;
    bool operator==(const DateCell&) const = default;
};
// Binary and OLE Object columns: their bytes are never used, only that there is something.
struct BinaryCell {
    bool operator==(const BinaryCell&) const = default;
};
// Currency, Decimal, Replication ID and other kinds, in the text form the Access reader gives them.
struct OtherCell {
    std::string text;
    bool operator==(const OtherCell&) const = default;
};

using Cell = std::variant<std::monostate, bool, std::uint8_t, std::int16_t, std::int32_t, std::int64_t, float, double,
                          DateCell, std::string, BinaryCell, OtherCell>;

// The lower-cased column names of a table, each giving its column's place in the rows; of two names that are
// the same once lower-cased, the later column's. Made once per table and shared by its rows.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using ColumnIndex = std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>>;
ColumnIndex column_index(const std::vector<std::string>& lower_names);

// One row of a table, read in place: its cells by lower-cased column name, through its table's index.
struct Row {
    const ColumnIndex* columns = nullptr;
    const std::vector<Cell>* cells = nullptr;
};

const Cell* find_cell(const Row& row, std::string_view lower_name);

std::optional<std::int64_t> parse_int(std::string_view text);
std::string number_text(double x);

// The integer rule; a Yes/No gives -1 for yes.
std::optional<std::int64_t> cell_to_int(const Cell* cell);
// The flag rule: set when the integer rule gives anything but 0.
bool cell_is_set(const Cell* cell);
// The text rule.
std::string cell_to_text(const Cell* cell);
// The optional text rule: the text rule's text trimmed, none when empty.
std::optional<std::string> cell_text_opt(const Cell* cell);
// The date rule: a Date/Time as "%Y-%m-%dT%H:%M:%S"; any other cell by the optional text rule.
std::optional<std::string> row_date(const Row& row, std::string_view lower_name);
// Whether the column "color" followed by n is set under the flag rule.
bool value_in_set(const Row& row, int n);

}  // namespace tolvix::legacy
