/*
 * Builds the preview of an import: a proposed target for each source column, sample rows and a row
 * count. build_preview reads the source and the document's existing columns, lets propose_mapping
 * choose the targets, copies what the preview shows, and finally hands the table over for the
 * commit. The mapping is settled in passes whose order matters: phone column by header, existing
 * columns by key, phone column by content, then blank new columns and duplicates set to ignored.
 */
#include "import/preview.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "i18n/white_space.h"
#include "import/file_bytes.h"
#include "store/columns.h"
#include "text/phone_numbers/phone.h"
#include "text/smstext_fold/fold.h"

namespace tolvix::import {

bool blank(std::string_view cell) { return i18n::trim_white_space(cell).empty(); }

bool blank_row(const CellRows& rows, std::size_t row) {
    for (std::size_t c = 0; c < rows.width(row); ++c)
        if (!blank(rows.cell(row, c))) return false;
    return true;
}

namespace {

constexpr std::array<std::string_view, 12> kMobileNames = {
    "gsm",          "mobile",       "portable",      "cellphone",        "cellulaire",         "tel_mobile",
    "tel_portable", "mobile_phone", "numero_mobile", "telephone_mobile", "telephone_portable", "numero_de_portable"};
constexpr std::array<std::string_view, 11> kPhoneNames = {
    "telephone",    "tel", "phone",      "numero", "numero_de_telephone", "num_tel", "n_tel",
    "phone_number", "sms", "numero_sms", "msisdn"};

// The leftmost header wins, whatever the order of the names: with "portable" before "gsm", the
// result is "portable" although "gsm" is listed first. The comparison is exact, so listed names
// must be in the form smstext::fold produces.
template <std::size_t N>
std::optional<std::size_t> first_named(const std::vector<std::string>& folded,
                                       const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < folded.size(); ++i)
        if (std::find(names.begin(), names.end(), folded[i]) != names.end()) return i;
    return std::nullopt;
}

bool has_ascii_digit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A valid mobile number scores 2, any other valid number 1, so a column of mobiles beats an
// equally full one of landlines.
int phone_score(std::string_view cell) {
    std::string_view t = i18n::trim_white_space(cell);
    if (!has_ascii_digit(t)) return 0;
    // Spreadsheets drop the "0" of French numbers; without it a column of mobiles would score nothing.
    auto info = lost_leading_zero(t) ? phone::normalize("0" + std::string(t)) : phone::normalize(t);
    if (!info.valid) return 0;
    return info.mobile ? 2 : 1;
}

// The rightmost of the best columns, or none when no cell of the first rows reads as a number.
std::optional<std::size_t> phone_by_content(const SourceTable& table) {
    const std::size_t width = table.headers.size();
    const std::size_t rows = std::min(table.rows.size(), kGuessRows);
    std::vector<std::int64_t> score(width, 0);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < width && c < table.rows.width(r); ++c)
            score[c] += phone_score(table.rows.cell(r, c));
    std::optional<std::size_t> best;
    // Scores of 0, 20 and 20 pick index 2, since a tie moves best to the right. The test for a
    // positive score keeps a table without numbers from getting a phone column.
    for (std::size_t c = 0; c < width; ++c)
        if (score[c] > 0 && (!best || score[c] >= score[*best])) best = c;
    return best;
}

bool blank_column(const CellRows& rows, std::size_t column) {
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (column < rows.width(r) && !blank(rows.cell(r, column))) return false;
    return true;
}

std::vector<Target> propose_mapping(const SourceTable& table, std::span<const ColumnRec> columns) {
    std::vector<std::string> folded;
    folded.reserve(table.headers.size());
    for (const auto& header : table.headers) folded.push_back(smstext::fold(header));

    // The connector's own choice of number first; then a mobile name anywhere wins over a phone name further left.
    std::optional<std::size_t> phone = table.phoneColumn;
    if (!phone) phone = first_named(folded, kMobileNames);
    if (!phone) phone = first_named(folded, kPhoneNames);

    std::unordered_map<std::string_view, std::int64_t> by_key;
    // emplace keeps the first of two columns with the same key. The map's keys are views into
    // columns, which must outlive it.
    for (const auto& column : columns) by_key.emplace(column.mergeKey, column.id);

    std::vector<Target> mapping;
    mapping.reserve(table.headers.size());
    for (std::size_t i = 0; i < table.headers.size(); ++i) {
        // Tested first, so the phone column stays the phone column even when its header also
        // matches an existing column.
        if (phone && *phone == i) {
            mapping.emplace_back(PhoneTarget{});
        } else if (auto found = by_key.find(folded[i]); found != by_key.end()) {
            mapping.emplace_back(ColumnTarget{found->second});
        } else {
            mapping.emplace_back(NewColumnTarget{table.headers[i]});
        }
    }

    // Runs before duplicates are resolved: the guess may replace a ColumnTarget, which leaves that
    // column free for another header.
    if (!phone && !table.headers.empty())
        if (auto guessed = phone_by_content(table)) mapping[*guessed] = PhoneTarget{};

    // Only columns that would be created are dropped for being blank; a phone or existing column
    // keeps its target. All rows are examined, not just the first ones used for the guess.
    for (std::size_t i = 0; i < mapping.size(); ++i)
        if (std::holds_alternative<NewColumnTarget>(mapping[i]) && blank_column(table.rows, i))
            mapping[i] = IgnoreTarget{};

    // Each existing column may be filled by one source column. If two headers fold to the key of
    // column 7, the left one keeps it and the other is ignored.
    std::vector<std::int64_t> taken;
    for (auto& target : mapping) {
        auto* column = std::get_if<ColumnTarget>(&target);
        if (!column) continue;
        if (std::find(taken.begin(), taken.end(), column->id) != taken.end())
            target = IgnoreTarget{};
        else
            taken.push_back(column->id);
    }
    return mapping;
}

ImportPreview preview_of(const SourceTable& table, std::vector<Target> mapping) {
    ImportPreview preview;
    preview.headers = table.headers;
    const std::size_t sample = std::min(table.rows.size(), kSampleRows);
    preview.sample.reserve(sample);
    for (std::size_t r = 0; r < sample; ++r) {
        auto row = table.rows.row(r);
        // Short rows are padded with empty cells and long ones cut, so each sample row lines up
        // with the headers.
        row.resize(table.headers.size());
        preview.sample.push_back(std::move(row));
    }
    // Counts non-blank rows over the whole table, whereas the sample takes the first rows, blank
    // ones included.
    for (std::size_t r = 0; r < table.rows.size(); ++r)
        if (!blank_row(table.rows, r)) ++preview.totalRows;
    preview.mapping = std::move(mapping);
    preview.header = table.header;
    preview.delimiter = table.delimiter;
    preview.encoding = table.encoding;
    preview.sheets = table.sheets;
    preview.sheet = table.sheet;
    preview.phonesOnly = table.phonesOnly;
    return preview;
}

}  // namespace

Result<ImportPreview> build_preview(store::CampaignDoc& doc, const Source& source, const StagedRows* staged) {
    // Taken before the read: a stamp taken afterwards could describe a source that had changed
    // since its rows were read.
    auto stamp = stamp_source(source);
    auto table = read_source(source, staged);
    if (!table) return Error(std::move(table.error()));
    auto columns = store::list_columns(doc);
    if (!columns) return Error(std::move(columns.error()));
    // The mapping grows with the source's width: a source read to the edge of memory may not leave room for it.
    try {
        auto mapping = propose_mapping(*table, *columns);
        auto preview = preview_of(*table, std::move(mapping));
        // Must come last, as it moves the table away after the mapping and the preview have read
        // it.
        keep_for_commit(source, stamp, std::move(*table));
        return preview;
    } catch (const std::bad_alloc&) {
        return Error(out_of_memory_error(table->label));
    }
}

}  // namespace tolvix::import
