/*
 * Shapes what the readers deliver into named columns and rows of equal width, and holds the checks
 * and messages they share. split_header serves input whose first row may be a header,
 * complete_table input that brings its headers apart; both pass through name_columns, so no column
 * is left without a name.
 */
#include "import/table.h"

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "i18n/i18n.h"
#include "store/column_changes.h"
#include "text/phone_numbers/phone.h"

namespace tolvix::import {
namespace {

std::vector<std::string> name_columns(std::vector<std::string> names, std::size_t width) {
    names.resize(std::max(width, names.size()));
    // Names " Nom " and "" with width 3 give "Nom", "Colonne 2" and "Colonne 3".
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string trimmed(base::trim_ascii(names[i]));
        names[i] = trimmed.empty() ? "Colonne " + std::to_string(i + 1) : std::move(trimmed);
    }
    return names;
}

// One valid phone number in the first row marks it as data. Needs at least one row, which
// split_header checks before the call.
bool first_row_is_data(const CellRows& rows) {
    for (std::size_t c = 0; c < rows.width(0); ++c) {
        std::string_view cell = rows.cell(0, c);
        if (std::none_of(cell.begin(), cell.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) continue;
        if (phone::normalize(base::trim_ascii(cell)).valid) return true;
    }
    return false;
}

}  // namespace

std::size_t field_limit() { return store::max_user_columns() + 1; }

std::string too_many_fields_error(std::string_view label, std::size_t line) {
    return i18n::say("Lecture de « {label} » impossible : {e}",
                     {{"label", label},
                      {"e", i18n::say("la ligne {line} compte plus de {max} champs, plus de colonnes qu'une campagne "
                                      "ne peut en contenir.",
                                      {{"line", i18n::format_count(static_cast<std::int64_t>(line))},
                                       {"max", i18n::format_count(static_cast<std::int64_t>(field_limit()))}})}});
}

Shaped split_header(CellRows records, std::optional<bool> header) {
    Shaped out;
    if (records.empty()) {
        out.header = header.value_or(false);
        return out;
    }
    out.header = header ? *header : !first_row_is_data(records);
    // Width and header names are read before records is moved from below. The width covers the
    // header and the data rows, so a short header is filled up with made names.
    std::size_t width = records.max_width();
    std::vector<std::string> names;
    if (out.header) names = records.row(0);
    out.headers = name_columns(std::move(names), width);
    out.rows = std::move(records).take_padded(out.header ? 1 : 0, width);
    return out;
}

SourceTable complete_table(std::string label, std::vector<std::string> headers, CellRows rows) {
    SourceTable table;
    table.label = std::move(label);
    std::size_t width = std::max(headers.size(), rows.max_width());
    table.headers = name_columns(std::move(headers), width);
    table.rows = std::move(rows).take_padded(0, width);
    table.header = true;
    return table;
}

std::string source_label(const std::filesystem::path& path) {
    std::filesystem::path name = path.filename();
    if (name.empty()) return std::string(i18n::tr("Fichier"));
    std::string text = name.string();
    if (base::valid_utf8(text)) return text;
    // Lossy: each byte that is not part of valid UTF-8 becomes U+FFFD.
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b >= 0xF0) len = 4;
        else if (b >= 0xE0) len = 3;
        else if (b >= 0xC0) len = 2;
        // A stray continuation byte has length 1 and fails the check alone. Only one byte is
        // skipped on failure, so the text after it survives: byte E9 before ".csv" becomes U+FFFD
        // and ".csv" is kept.
        if (b >= 0x80 && (i + len > text.size() || !base::valid_utf8(std::string_view(text).substr(i, len)))) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(text, i, len);
        i += len;
    }
    return out;
}

bool lost_leading_zero(std::string_view cell) {
    std::string_view t = base::trim_ascii(cell);
    if (t.starts_with('+')) return false;
    int digits = 0;
    char first = 0;
    for (char c : t) {
        if (c >= '0' && c <= '9') {
            if (digits++ == 0) first = c;
        } else if (c != ' ' && c != '.' && c != '-') {
            return false;
        }
    }
    // A ten-digit number stored as a number loses its leading 0 and keeps nine digits: 612345678
    // gives true, 0612345678 gives false.
    return digits == 9 && first != '0';
}

}  // namespace tolvix::import
