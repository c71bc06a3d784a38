/*
 * Reads a list's description, then its contacts page after page, and lays both out as a table of
 * text. import_account_list() does the requests and gathers the contacts in one array;
 * account_list_rows() asks nothing of the network and settles the columns before it reads a
 * contact, so each row has one cell per header. A member of the wrong type is read as if it were
 * absent, while a failed request ends the import with nothing staged.
 */
#include "connectors/account_lists.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "i18n/i18n.h"
#include "i18n/white_space.h"

namespace tolvix::connectors {

namespace {

using nlohmann::json;

struct Column {
    std::string key;
    std::string label;
};

struct Standard {
    const char* key;
    const char* label;
};
// Fixed texts of the account's own contacts: not translated.
constexpr std::array<Standard, 3> kOptionalStandard = {
    Standard{"firstName", "Prénom"}, Standard{"lastName", "Nom"}, Standard{"email", "E-mail"}};

std::string string_member(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Gives a reference into `object`, or to the shared empty array, so the object must outlive the
// loop that reads the result.
const json& array_member(const json& object, const char* key) {
    static const json empty = json::array();
    if (!object.is_object()) return empty;
    auto it = object.find(key);
    return it != object.end() && it->is_array() ? *it : empty;
}

// A missing or null member gives an empty cell. Other values that are not text are written as
// JSON: 12 gives "12" and true gives "true".
std::string cell_of(const json& contact, const std::string& key) {
    if (!contact.is_object()) return {};
    auto it = contact.find(key);
    if (it == contact.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

import::StagedRows account_list_rows(const json& list, const json& contacts) {
    std::set<std::string> base;
    for (const json& f : array_member(list, "BaseFields")) {
        if (f.is_string()) base.insert(f.get<std::string>());
        else if (auto key = string_member(f, "key"); !key.empty()) base.insert(key);
    }
    // The phone column comes first whether or not the description names it.
    std::vector<Column> columns{{"phone", "Téléphone"}};
    for (const Standard& s : kOptionalStandard)
        if (base.contains(s.key)) columns.push_back({s.key, s.label});
    // Compares keys, not labels: two columns may share a label, but not a key.
    auto taken = [&](const std::string& key) {
        return std::any_of(columns.begin(), columns.end(), [&](const Column& c) { return c.key == key; });
    };
    for (const json& f : array_member(list, "ExtraFields")) {
        std::string key;
        std::string label;
        if (f.is_string()) {
            key = label = f.get<std::string>();
        } else if (f.is_object()) {
            key = string_member(f, "key");
            label = string_member(f, "label");
            if (i18n::trim_white_space(label).empty()) label = key;
        }
        // With "email" in BaseFields, an extra field "email" is dropped and the standard label
        // stays; without it there, the extra field makes the column.
        if (key.empty() || taken(key)) continue;
        columns.push_back({std::move(key), std::move(label)});
    }
    import::StagedRows staged;
    for (const Column& c : columns) staged.headers.push_back(c.label);
    if (contacts.is_array()) {
        staged.rows.reserve(contacts.size());
        for (const json& contact : contacts) {
            std::vector<std::string> row;
            row.reserve(columns.size());
            for (const Column& c : columns) row.push_back(cell_of(contact, c.key));
            staged.rows.push_back(std::move(row));
        }
    }
    return staged;
}

Result<import::StagedRows> import_account_list(const tolapi::ApiContext& context, std::int64_t list_id,
                                               AccountListLimits limits) {
    const std::string id = std::to_string(list_id);
    auto list = tolapi::get(context, "/lists/" + id, {{"withTypes", "true"}});
    if (!list) return fail(list.error());
    const std::string name = string_member(*list, "ListName");
    const bool named = list->is_object() && list->contains("ListName") && (*list)["ListName"].is_string();
    std::string label = named ? i18n::say("Liste « {n} »", {{"n", name}}) : i18n::say("Liste {list_id}", {{"list_id", id}});

    json contacts = json::array();
    json previous;
    for (std::size_t offset = 0;;) {
        auto page = tolapi::get(context, "/lists/" + id + "/contacts",
                                {{"limit", std::to_string(limits.pageSize)}, {"offset", std::to_string(offset)}});
        if (!page) return fail(page.error());
        json items = page->is_array() ? std::move(*page) : json::array();
        // Stops a service that ignores the offset and would otherwise repeat a full page. Only the
        // page just before is compared.
        if (!items.empty() && items == previous)
            return fail(i18n::say("L'API renvoie la même page de contacts en boucle : import interrompu."));
        const std::size_t count = items.size();
        // Copied rather than moved, since `items` must stay whole to become `previous`.
        for (json& c : items) contacts.push_back(c);
        // A page that is not full is the last. With pages of 5000, 12,000 contacts take three
        // requests, and 10,000 also take three, the third being empty.
        if (count < limits.pageSize) break;
        offset += limits.pageSize;
        // Tested on the next offset: with the default limits, a 400th full page brings it to
        // 2,000,000 and ends the import.
        if (offset >= limits.maxContacts)
            return fail(i18n::say("Liste trop volumineuse pour être importée (plus de 2 millions de contacts)."));
        previous = std::move(items);
    }
    import::StagedRows staged = account_list_rows(*list, contacts);
    staged.label = std::move(label);
    return staged;
}

}  // namespace tolvix::connectors
