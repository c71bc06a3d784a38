/*
 * Keeps the list of functions as one JSON text in the campaign's settings. Loading and saving use
 * the same codec, so whatever is saved can be read back. When a column is deleted, the stored list
 * is read, edited in memory and saved whole.
 */
#include "store/functions_stored/functions.h"

#include <string>
#include <vector>

#include "records/codecs/message.h"
#include "store/message.h"

namespace tolvix::functions {

Result<std::vector<MergeFunction>> load(store::CampaignDoc& doc) {
    auto stored = store::get_setting(doc, "functions");
    if (!stored) return Error(stored.error());
    if (!*stored) return std::vector<MergeFunction>{};
    auto list = records::read_with(records::array_of(records::rec<MergeFunction>), **stored);
    if (!list) return std::vector<MergeFunction>{};
    return std::move(*list);
}

Result<void> save(store::CampaignDoc& doc, const std::vector<MergeFunction>& list) {
    auto json = records::write_with(records::array_of(records::rec<MergeFunction>), list);
    if (!json) return Error(json.error());
    return store::set_setting(doc, "functions", *json);
}

Result<void> save_for_columns(store::CampaignDoc& doc, std::int64_t deleted_column) {
    auto stored = store::get_setting(doc, "functions");
    if (!stored) return Error(stored.error());
    if (!*stored) return {};
    constexpr auto codec = records::array_of(records::rec<MergeFunction>);
    auto list = records::read_with(codec, **stored);
    // A setting that cannot be read as a list is left as it is, not overwritten.
    if (!list) return {};
    const std::string key = "c" + std::to_string(deleted_column);
    bool changed = false;
    for (auto& function : *list)
        for (auto& rule : function.rules)
            if (rule.field == key) {
                rule.field.clear();
                changed = true;
            }
    if (!changed) return {};
    return save(doc, *list);
}

}  // namespace tolvix::functions
