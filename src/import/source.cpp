#include "import/source.h"

#include "i18n/i18n.h"
#include "import/campaign_reader.h"
#include "import/csv.h"
#include "import/paste.h"

namespace tolvix::import {

Result<SourceTable> read_source(const Source& source, const StagedRows* staged) {
    if (auto* paste = std::get_if<PasteSource>(&source)) return read_paste(paste->text);
    if (auto* csv = std::get_if<CsvSource>(&source)) return read_csv(*csv);
    if (auto* campaign = std::get_if<CampaignSource>(&source)) {
        auto read = connectors::read_campaign(campaign->path);
        if (!read) return fail(std::move(read.error()));
        return complete_table(std::move(read->label), std::move(read->headers), std::move(read->rows));
    }
    if (std::holds_alternative<StagedSource>(source)) {
        if (!staged)
            return fail(std::string(
                i18n::fix_typography(i18n::tr("Les données à importer ne sont plus disponibles : relancez l'import."))));
        return complete_table(staged->label, staged->headers, CellRows(staged->rows));
    }
    // Spreadsheets and vCard files have readers of their own, not part of this library yet.
    return fail(std::string(i18n::fix_typography(i18n::tr("Ce type de source n'est pas encore pris en charge."))));
}

Result<SourceRows> read_rows(const Source& source, const StagedRows* staged) {
    auto table = read_source(source, staged);
    if (!table) return fail(std::move(table.error()));
    return SourceRows{std::move(table->label), std::move(table->headers), std::move(table->rows)};
}

}  // namespace tolvix::import
