/*
 * Reads the recipients of another campaign file into a label, headers and rows. read_campaign
 * loads the bytes only to recognise the format: an SQLite signature leads to read_sqlite, anything
 * else to the reader stored by set_legacy_reader, and with none stored the file is refused. Both
 * readers are given the path, not the bytes.
 */
#include "import/connectors_files/campaign_reader.h"

#include <atomic>

#include "i18n/i18n.h"
#include "import/file_bytes.h"
#include "import/table.h"
#include "store/foreign_campaign.h"

namespace tolvix::connectors {
namespace {

// Atomic, so that storing it and loading it may happen on different threads; null until a reader
// is handed down.
std::atomic<LegacyRowsReader> gLegacyReader{nullptr};

Result<CampaignRows> read_sqlite(const std::filesystem::path& path, std::string label) {
    CampaignRows out;
    out.label = std::move(label);
    out.headers.push_back("Téléphone");
    auto labels = store::read_foreign_recipients(path, [&out](std::span<const std::string_view> cells) {
        out.rows.begin_row();
        for (auto cell : cells) out.rows.add_cell(cell);
    });
    if (!labels) return fail(std::move(labels.error()));
    for (auto& column : *labels) out.headers.push_back(std::move(column));
    return out;
}

}  // namespace

Result<CampaignRows> read_campaign(const std::filesystem::path& path) {
    std::string label = path.filename().empty() ? std::string() : import::source_label(path);
    auto bytes = import::read_file_bytes(path, label);
    if (!bytes) return fail(std::move(bytes.error()));
    // The explicit length of 16 keeps the signature's closing NUL, which a view built from the
    // plain literal would lose.
    if (bytes->size() >= 16 && std::string_view(*bytes).substr(0, 16) == std::string_view("SQLite format 3\0", 16)) {
        bytes->clear();
        return read_sqlite(path, std::move(label));
    }
    if (auto reader = gLegacyReader.load()) {
        bytes->clear();
        auto read = reader(path);
        if (read) read->label = std::move(label);
        return read;
    }
    return fail(i18n::say("Ce fichier n'est pas une campagne Tolvix lisible : {e}",
                    {{"e", i18n::tr("archive de l'ancienne génération non prise en charge")}}));
}

void set_legacy_reader(LegacyRowsReader reader) { gLegacyReader.store(reader); }

}  // namespace tolvix::connectors
