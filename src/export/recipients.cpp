#include "export/recipients.h"

#include <set>

#include "export/writer.h"
#include "i18n/i18n.h"
#include "results/status_labels.h"
#include "store/columns.h"
#include "store/view.h"

namespace tolvix::export_ {

namespace {

constexpr std::size_t kSlice = 1000;
constexpr std::int64_t kPhoneWidth = 240;
constexpr std::int64_t kColumnWidth = 140;

std::string highlight_cell(const RecipientRow& row, const ExportSpec& spec) {
    if (!row.highlight) return {};
    if (auto named = spec.highlightNames.find(*row.highlight); named != spec.highlightNames.end()) return named->second;
    return i18n::say("Couleur {h}", {{"h", std::to_string(*row.highlight)}});
}

}  // namespace

Result<ExportResult> export_rows(store::CampaignDoc& doc, const Target& target, const ExportSpec& spec) {
    if (auto name = export_file_name(spec.path); !name) return fail(name.error());
    auto ids = store::resolve_target(doc, target);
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
        std::vector<std::string> cells;
        cells.reserve(headings.size());
        for (std::size_t from = 0; from < ids->size(); from += kSlice) {
            const auto begin = ids->begin() + static_cast<std::ptrdiff_t>(from);
            const std::vector<std::int64_t> slice(begin, begin + static_cast<std::ptrdiff_t>(std::min(kSlice, ids->size() - from)));
            auto rows = store::rows_by_ids(doc, slice, {.state = spec.state, .sent = false});
            if (!rows) return fail(rows.error());
            for (auto& row : *rows) {
                cells.clear();
                cells.push_back(std::move(row.phone));
                for (auto& value : row.values) cells.push_back(std::move(value));
                if (spec.country) cells.push_back(std::move(row.country));
                if (spec.state) cells.push_back(results::status_label(row.state));
                if (spec.highlight) cells.push_back(highlight_cell(row, spec));
                if (spec.sent) cells.push_back(sent.contains(row.id) ? yes : no);
                if (auto done = write_row(writer, cells); !done) return fail(done.error());
                ++written;
            }
        }
        return written;
    });
}

}  // namespace tolvix::export_
