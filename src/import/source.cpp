#include "import/source.h"

#include "i18n/i18n.h"
#include "import/campaign_reader.h"
#include "import/csv.h"
#include "import/file_bytes.h"
#include "import/ods.h"
#include "import/paste.h"
#include "import/sheet_cells.h"
#include "import/vcard.h"
#include "import/xls.h"
#include "import/xlsb.h"
#include "import/xlsx.h"

namespace tolvix::import {
namespace {

// By extension, compared as written: an upper-case one goes through the attempts, like any other.
Result<SourceTable> read_excel(const ExcelSource& source) {
    std::string ext = source.path.extension().string();
    if (ext == ".xlsx" || ext == ".xlsm" || ext == ".xlam") return read_xlsx(source);
    if (ext == ".ods") return read_ods(source);
    if (ext == ".xlsb") return read_xlsb(source);
    if (ext == ".xls" || ext == ".xla") return read_xls(source);
    std::string label = source_label(source.path);
    if (auto archive = ZipArchive::open(source.path)) {
        if (is_xlsx(*archive)) return read_xlsx(*archive, label, source);
        if (is_ods(*archive)) return read_ods(*archive, label, source);
        if (is_xlsb(*archive)) return read_xlsb(*archive, label, source);
    }
    auto bytes = read_file_bytes(source.path, label);
    if (!bytes) return fail(std::move(bytes.error()));
    if (is_xls(*bytes)) return read_xls(*bytes, label, source);
    return fail(workbook_error(label, "Cannot detect file format"));
}

}  // namespace

Result<SourceTable> read_source(const Source& source, const StagedRows* staged) {
    if (auto* paste = std::get_if<PasteSource>(&source)) return read_paste(paste->text);
    if (auto* csv = std::get_if<CsvSource>(&source)) return read_csv(*csv);
    if (auto* excel = std::get_if<ExcelSource>(&source)) return read_excel(*excel);
    if (auto* campaign = std::get_if<CampaignSource>(&source)) {
        auto read = connectors::read_campaign(campaign->path);
        if (!read) return fail(std::move(read.error()));
        return complete_table(std::move(read->label), std::move(read->headers), std::move(read->rows));
    }
    if (auto* vcard = std::get_if<VcardSource>(&source)) {
        auto read = connectors::read_vcard(vcard->path);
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
