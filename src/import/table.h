// The uniform table every import source is read into, and the shaping rules the readers share.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/cell_rows.h"

namespace tolvix::import {

struct SourceTable {
    std::string label;
    std::vector<std::string> headers;  // never blank
    CellRows rows;                     // exactly one cell per header, as read
    std::vector<std::string> sheets;
    std::optional<std::string> encoding;
    std::optional<std::string> sheet;
    std::optional<char32_t> delimiter;
    bool header = false;
    bool phonesOnly = false;
    std::optional<std::size_t> phoneColumn;  // chosen by the connector that staged the rows
};

struct Shaped {
    std::vector<std::string> headers;
    CellRows rows;
    bool header = false;
};

// The most fields a line of a source may hold: the phone and as many columns as a campaign can hold.
std::size_t field_limit();
// "Lecture de « {label} » impossible : …" for a line (counted from 1) of more fields than field_limit().
std::string too_many_fields_error(std::string_view label, std::size_t line);

// Header option absent: the first row is data when one of its cells holding a digit is a valid phone number.
Shaped split_header(CellRows records, std::optional<bool> header);
// For sources that name their own columns: header true, the optional fields absent.
SourceTable complete_table(std::string label, std::vector<std::string> headers, CellRows rows);
// The file name, or "Fichier" when the path has none.
std::string source_label(const std::filesystem::path& path);
// Whether a phone cell is a French number whose leading "0" a spreadsheet dropped.
bool lost_leading_zero(std::string_view cell);

}  // namespace tolvix::import
