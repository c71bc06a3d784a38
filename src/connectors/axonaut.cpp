/*
 * Collects the companies of each chosen kind, merges them by id and flattens their employees into
 * rows. axonaut_import() checks the key and the kinds before any request, then runs read_kind()
 * for one kind after another; a failure in one of them ends the whole import. The merged map is
 * ordered by id, so the rows follow the company ids and not the order of the kinds.
 */
#include "connectors/axonaut.h"

#include <map>
#include <set>
#include <vector>

#include "core/options/diagnostic_log.h"
#include "i18n/i18n.h"
#include "i18n/white_space.h"

namespace tolvix::connectors {

namespace {

using nlohmann::json;

constexpr std::string_view kService = "Axonaut";

// `supplier` records that the supplier filter returned the company, so that this is known even
// when the kept record does not say so.
struct Company {
    json record;
    bool supplier = false;
};

std::string oui_non(bool yes) { return yes ? "Oui" : "Non"; }

// Only the JSON boolean true counts: the text "true" and the number 1 give false.
bool is_true(const json& company, std::string_view key) {
    const json* m = field(company, key);
    return m && m->is_boolean() && m->get<bool>();
}

std::string civility(const json& contact) {
    const json* g = field(contact, "gender");
    if (!g || !g->is_number()) return {};
    if (*g == 1) return "M.";
    if (*g == 2) return "Mme";
    return {};
}

// The companies of one filter, page after page until a page brings no company not read yet.
Result<std::vector<json>> read_kind(const tolapi::ClientSettings& client, const std::string& key,
                                    std::string_view filter, const AxonautConfig& config) {
    std::set<std::string> ids;
    std::vector<json> companies;
    for (std::size_t page = 1;; ++page) {
        // Tested before the request, so with the default limit page 1000 is still read and page
        // 1001 is never asked.
        if (page > config.maxPages) return fail(i18n::say("Axonaut renvoie des pages sans fin : lecture arrêtée."));
        tolapi::HttpRequest request;
        request.url = join_address(config.baseUrl, "api/v2/companies",
                                   {{std::string(filter), "true"}, {"sort", "id"}, {"page", std::to_string(page)}});
        // The key is not part of the address, which goes into the error text when the service
        // cannot be reached.
        request.headers = {"userApiKey: " + key, "Accept: application/json"};
        ApiReply reply = api_exchange(client, request);
        // The failure comes first because the status tests below need an HTTP reply. The refusals
        // 401 and 403 come before the general test, which would otherwise take them.
        if (reply.outcome.failure) return fail(unreachable(kService, reply.outcome.failure->text, request.url));
        const long status = reply.outcome.status;
        if (status == 401 || status == 403)
            return fail(i18n::say("Axonaut refuse l'accès : vérifiez votre clé d'API (Axonaut > Paramètres > API)."));
        if (status < 200 || status > 299)
            return fail(i18n::say("Axonaut a répondu par une erreur (HTTP {status}).", {{"status", std::to_string(status)}}));
        if (!reply.readable) return fail(i18n::say("Réponse d'Axonaut illisible."));
        if (!reply.json.is_array())
            return fail(i18n::say("Réponse d'Axonaut inattendue (une liste de sociétés était attendue)."));
        std::size_t kept = 0;
        // Only ids new to this kind are kept, so a repeated page ends the read just as an empty
        // one does. Pages with ids 1 and 2, then 2 and 3, then 3 keep 2, 1 and 0 companies: three
        // requests, three companies.
        for (json& company : reply.json)
            if (ids.insert(field_text(company, "id")).second) {
                companies.push_back(std::move(company));
                ++kept;
            }
        options::write_diagnostic_log("Axonaut : page " + std::to_string(page) + ", " + std::to_string(kept) +
                                      " société(s) nouvelle(s)");
        if (kept == 0) return companies;
    }
}

}  // namespace

Result<import::StagedRows> axonaut_import(std::string_view key, const Kinds& kinds, const AxonautConfig& config) {
    const std::string trimmed(i18n::trim_white_space(key));
    if (trimmed.empty()) return fail(i18n::say("Indiquez votre clé d'API Axonaut."));
    // Each filter is a query parameter's name, and "is_supplier" is compared again in the merge
    // below, so the two spellings must stay the same.
    std::vector<std::string_view> filters;
    if (kinds.customers) filters.push_back("is_customer");
    if (kinds.prospects) filters.push_back("is_prospect");
    if (kinds.suppliers) filters.push_back("is_supplier");
    if (filters.empty())
        return fail(i18n::say("Cochez au moins un type de société : clients, prospects ou fournisseurs."));
    const tolapi::ClientSettings client = http_client(config.timeout);

    std::map<std::int64_t, Company> all;
    for (std::string_view filter : filters) {
        auto companies = read_kind(client, trimmed, filter, config);
        if (!companies) return fail(companies.error());
        for (json& record : *companies) {
            const json* id = field(record, "id");
            // A text id, or one beyond 64 bits, names no company we can order.
            if (!id || !(id->is_number_integer())) continue;
            // An unsigned id above 9223372036854775807 would change value in the signed key and
            // could fall on another company's.
            if (id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) continue;
            // When a later kind brings a company already known, the first record stays and the new
            // one is dropped.
            auto [it, fresh] = all.try_emplace(id->get<std::int64_t>(), Company{std::move(record)});
            // Set on the entry whether it is new or not: a company read first as a customer and
            // then as a supplier keeps its customer record and still gets "Oui" under Is_Supplier.
            if (filter == "is_supplier") it->second.supplier = true;
        }
    }
    options::write_diagnostic_log("Axonaut : " + std::to_string(all.size()) + " société(s) lue(s)");

    import::StagedRows staged;
    for (const auto& [id, company] : all) {
        const json& c = company.record;
        const json* employees = field(c, "employees");
        if (!employees || !employees->is_array()) continue;
        PhoneDedupe seen;  // per company: one number under two companies gives two rows
        for (const json& contact : *employees) {
            std::string phone = best_phone({field_text(contact, "cellphone_number"), field_text(contact, "phone_number")});
            if (!seen.first(phone)) continue;
            // The 18 cells follow the order of `staged.headers` below; a column added or moved in
            // one must be changed in the other. The phone stays first, as phoneColumn is 0.
            staged.rows.push_back({phone, field_text(c, "id"), field_text(contact, "id"), civility(contact),
                                   field_text(contact, "lastname"), field_text(contact, "firstname"),
                                   field_text(contact, "job"), field_text(c, "name"), field_text(c, "address_city"),
                                   field_text(c, "address_zip_code"), field_text(c, "address_country"),
                                   first_chars(field_text(c, "creation_date"), 10), oui_non(is_true(c, "is_customer")),
                                   oui_non(is_true(c, "is_prospect")),
                                   oui_non(company.supplier || is_true(c, "is_supplier")),
                                   field_text(contact, "cellphone_number"), field_text(contact, "phone_number"),
                                   field_text(contact, "email")});
        }
    }
    // No row at all is a failure here, so a successful import has at least one contact.
    if (staged.rows.empty()) return fail(i18n::say("Aucun contact avec un numéro de téléphone dans ces sociétés Axonaut."));
    staged.label = "Axonaut";
    staged.phoneColumn = 0;
    staged.headers = {"Téléphone", "ID_Axonaut_Company", "ID_Axonaut_Contact", "Civilite", "Nom", "Prenom",
                      "Fonction", "Societe", "Ville", "Code_postal", "Pays", "Date_ajout", "Is_Customer",
                      "Is_Prospect", "Is_Supplier", "Mobile", "Fixe", "E-mail"};
    return staged;
}

// "key" is also the name that kSecretRules in credentials.cpp gives for this connector's secret.
// Renamed here alone, it would no longer be removed by saved_for_page().
json axonaut_saved_json(const ImportStageAxonautArgs& args) {
    return {{"key", std::string(i18n::trim_white_space(args.key))},
            {"customers", args.kinds.customers},
            {"prospects", args.kinds.prospects},
            {"suppliers", args.kinds.suppliers}};
}

}  // namespace tolvix::connectors
