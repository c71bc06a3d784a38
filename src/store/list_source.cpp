/*
 * Reads and writes the campaign's list source as one JSON setting. Reading separates a failed
 * query, which is an error, from an unreadable value, which counts as no source.
 */
#include "store/list_source.h"

#include "records/codecs/import.h"
#include "store/connection.h"
#include "store/message.h"

namespace tolvix::list_source {

Result<std::optional<ListSource>> get(store::CampaignDoc& doc) {
    auto stored = store::get_setting(doc, "listSource");
    if (!stored) return Error(stored.error());
    if (!*stored) return std::optional<ListSource>{};
    auto source = records::read<ListSource>(**stored);
    if (!source) return std::optional<ListSource>{};
    return std::optional<ListSource>{std::move(*source)};
}

Result<void> set(store::CampaignDoc& doc, const std::optional<ListSource>& source) {
    if (source) {
        auto json = records::write(*source);
        if (!json) return Error(json.error());
        return store::set_setting(doc, "listSource", *json);
    }
    // The row is removed, not blanked, so that get finds no setting; deleting an absent row
    // succeeds too.
    if (auto done = doc.conn.exec("DELETE FROM settings WHERE key = 'listSource'"); !done)
        return fail(store::file_error(done.error()));
    return {};
}

}  // namespace tolvix::list_source
