/*
 * Gathers everything the rows depend on, then lets write_file drive the writing. The ids, columns,
 * sent set and headings are ready before the file is created; the callback then reads the rows
 * slice by slice, and a sink turns each one into cells. Headings and cells follow the same spec
 * switches in the same order, and a change to one must be made to the other to keep values under
 * their headings.
 */
#include "export/recipients.h"

#include <set>

#include "export/writer.h"
#include "i18n/i18n.h"
#include "results/status_labels.h"
#include "store/columns.h"
#include "store/export_rows.h"
#include "store/view.h"

namespace tolvix::export_ {

namespace {

// Ids read per call to the store: 2500 ids take three calls, of 1000, 1000 and 500.
constexpr std::size_t kSlice = 1000;
constexpr std::int64_t kPhoneWidth = 240;
constexpr std::int64_t kColumnWidth = 140;

// The label of a colour the user named, else "Couleur {h}"; `named` keeps the text.
std::string_view highlight_cell(std::optional<std::int64_t> code, const ExportSpec& spec, std::string& named) {
    // No colour gives an empty cell. The view may refer to `named`, so it holds only until the
    // next unnamed colour overwrites that string.
    if (!code) return {};
    if (auto found = spec.highlightNames.find(*code); found != spec.highlightNames.end()) return found->second;
    named = i18n::say("Couleur {h}", {{"h", std::to_string(*code)}});
    return named;
}

}  // namespace

Result<ExportResult> export_rows(store::CampaignDoc& doc, const Target& target, const ExportSpec& spec) {
    // Checked before the store is read, so a path without a file name fails at once.
    if (auto name = export_file_name(spec.path); !name) return fail(name.error());
    auto ids = store::target_ids_as_given(doc, target);
    if (!ids) return fail(ids.error());
    auto columns = store::list_columns(doc);
    if (!columns) return fail(columns.error());
    std::set<std::int64_t> sent;
    if (spec.sent) {
        auto read = store::ids_where(doc);
        if (!read) return fail(read.error());
        sent = std::move(*read);
    }

    std::vector<std::string> headings{i18n::say("Téléphone")};
    // Only the phone and the user's columns get a width here; the optional columns come after them
    // and take the xlsx writer's default.
    ColumnWidths widths{kPhoneWidth};
    for (const auto& column : *columns) {
        headings.push_back(column.label);
        widths.push_back(column.width.value_or(kColumnWidth));
    }
    if (spec.country) headings.push_back(i18n::say("Pays"));
    if (spec.state) headings.push_back(i18n::say("État"));
    if (spec.highlight) headings.push_back(i18n::say("Surlignage"));
    if (spec.sent) headings.push_back(i18n::say("Envoyé"));
    const std::string yes = i18n::say("Oui"), no = i18n::say("Non");

    return write_file(spec, headings, widths, [&](ExportWriter& writer) -> Result<std::uint64_t> {
        std::uint64_t written = 0;
        std::vector<std::string_view> cells;
        cells.reserve(headings.size());
        // Declared outside the sink because the cells are views: these strings keep the texts
        // alive until write_row has used them, and are reused from row to row.
        std::string state, highlight;
        const store::ExportRowSink write = [&](const store::ExportRow& row) -> Result<void> {
            cells.clear();
            cells.push_back(row.phone);
            // There must be one value per listed column: the CSV writer refuses a record whose
            // cell count differs from the headings'.
            cells.insert(cells.end(), row.values.begin(), row.values.end());
            if (spec.country) cells.push_back(row.country);
            if (spec.state) cells.push_back(state = results::status_label(row.state));
            if (spec.highlight) cells.push_back(highlight_cell(row.highlight, spec, highlight));
            if (spec.sent) cells.push_back(sent.contains(row.id) ? yes : no);
            return write_row(writer, cells);
        };
        for (std::size_t from = 0; from < ids->size(); from += kSlice) {
            // The last slice is cut to what remains, since a subspan must not run past the end.
            const auto slice = std::span(*ids).subspan(from, std::min(kSlice, ids->size() - from));
            auto rows = store::read_export_rows(doc, slice, *columns, spec.state, write);
            if (!rows) return fail(rows.error());
            written += *rows;
        }
        return written;
    });
}

}  // namespace tolvix::export_
