// Row selection, row fields and the arguments of the row operations, with the find-and-replace count.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tolvix {

// Target: which rows a row operation acts on.
struct TargetIds {
    // TargetIds is the first alternative, so a default-constructed Target names an empty list of
    // rows. Putting TargetAll first would make a forgotten target mean every row.
    std::vector<std::int64_t> ids;
    bool operator==(const TargetIds&) const = default;
};
// An empty tag: two TargetView values are always equal, and the variant tells them from TargetAll
// by the alternative it holds.
struct TargetView {
    bool operator==(const TargetView&) const = default;
};
struct TargetAll {
    bool operator==(const TargetAll&) const = default;
};
using Target = std::variant<TargetIds, TargetView, TargetAll>;

// Field: one field of a row.
struct FieldPhone {
    // As the first alternative, this is what a default-constructed Field holds, for instance in a
    // fresh Update.
    bool operator==(const FieldPhone&) const = default;
};
struct FieldColumn {
    std::int64_t id = 0;
    bool operator==(const FieldColumn&) const = default;
};
using Field = std::variant<FieldPhone, FieldColumn>;

// The values are number and text pairs in a vector, so their order is kept and a repeated number
// is not merged or refused here.
struct RowIn {
    std::string phone;
    std::vector<std::pair<std::int64_t, std::string>> values;
    bool operator==(const RowIn&) const = default;
};

// `field` without a value names no single field, which differs from a Field that was left at its
// default, the phone. Both flags start off.
struct Replace {
    std::optional<Field> field;
    std::string find;
    std::string replace;
    bool matchCase = false;
    bool wholeCell = false;
    bool operator==(const Replace&) const = default;
};

// Cells and rows are counted separately because one row can hold several matching cells.
struct ReplaceCount {
    std::uint64_t cells = 0;
    std::uint64_t rows = 0;
    bool operator==(const ReplaceCount&) const = default;
};

struct Insert {
    std::vector<RowIn> rows;
    std::optional<std::string> source;
    bool operator==(const Insert&) const = default;
};

struct Update {
    std::int64_t id = 0;
    Field field;
    std::string value;
    bool operator==(const Update&) const = default;
};

struct TargetArg {
    Target target;
    bool operator==(const TargetArg&) const = default;
};

// `code` without a value is distinct from code 0, so do not use 0 to stand for an absent
// highlight.
struct Highlight {
    Target target;
    std::optional<std::int64_t> code;
    bool operator==(const Highlight&) const = default;
};

struct Purge {
    std::string stateName;
    bool operator==(const Purge&) const = default;
};

struct RowsSetValueArgs {
    Target target;
    std::int64_t column = 0;
    std::string value;
    bool operator==(const RowsSetValueArgs&) const = default;
};

struct RowsSetSentArgs {
    Target target;
    bool sent = false;
    bool operator==(const RowsSetSentArgs&) const = default;
};

// `apply` starts false, so a record built in code asks for a change only when the flag is set
// explicitly.
struct RowsReplaceArgs {
    Target target;
    Replace spec;
    bool apply = false;
    bool operator==(const RowsReplaceArgs&) const = default;
};

struct ColumnValuesArgs {
    std::int64_t column = 0;
    bool operator==(const ColumnValuesArgs&) const = default;
};

}  // namespace tolvix
