/*
 * Reads a WooCommerce site's customers page by page and stages those that pass the meta-data
 * filter and bring a new phone number. get_page sorts each answer into a page, a refusal or a
 * finished message, and woocommerce_import decides from that whether to go on, try the other way
 * of sending the keys, or fail. Rows are built only after the last page. Headers and address cells
 * both walk kAddressFields, which keeps the columns aligned.
 */
#include "connectors/woocommerce.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <variant>

#include "core/options/diagnostic_log.h"
#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "tolapi/reply_json.h"

namespace tolvix::connectors {

namespace {

struct AddressField {
    const char* key;
    const char* label;
};
// One table gives both the headers and the cells of an address, so a change here moves both
// together. With billing and shipping on, a row has 7 + 9 + 9 = 25 cells.
constexpr std::array<AddressField, 9> kAddressFields = {
    AddressField{"first_name", "Prénom"}, {"last_name", "Nom"},  {"company", "Société"},
    {"address_1", "Adresse 1"},           {"address_2", "Adresse 2"}, {"postcode", "CP"},
    {"city", "Ville"},                    {"country", "Pays"},   {"phone", "Téléphone"}};

std::string trimmed(std::string_view text) { return std::string(i18n::trim_white_space(text)); }

// `totalPages` stays empty when the site sends no usable count; the read then goes on until an
// empty page.
struct Page {
    Json body;
    std::optional<std::uint32_t> totalPages;
};
// A type of its own, apart from the error text, because a refusal may still be answered by a
// second try with the keys in the query.
struct Refused {};
using PageReply = std::variant<Page, Refused, std::string>;

// "X-WP-TotalPages" when it is visible ASCII (tabs allowed) and an unsigned 32-bit number, "+" allowed.
std::optional<std::uint32_t> total_pages(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    for (unsigned char c : *header)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    std::string_view text = *header;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // std::from_chars takes no leading "+", so it is removed by hand: " +12 " gives 12.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be consumed: "12abc" stops early and "4294967296" overflows 32 bits, and
    // both count as no header.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// Sends the keys either in the query or in the Basic header, never both. A 401 or 403 returns
// Refused without a message, leaving the choice to the caller.
PageReply get_page(const tolapi::ClientSettings& client, std::string url, const std::string& key,
                   const std::string& secret, bool keys_in_query) {
    std::vector<std::string> headers;
    if (keys_in_query) url = with_query(std::move(url), {{"consumer_key", key}, {"consumer_secret", secret}});
    else headers.push_back(basic_authorization(key, secret));
    auto reply = connector_get(client, url, std::move(headers));
    // The address is cut out of the client's text, and with it the keys of its query.
    if (reply.failure) return unreachable(i18n::say("Site"), reply.failure->text, url);
    const long status = reply.status;
    if (status >= 200 && status <= 299) {
        auto body = tolapi::read_reply_json(reply.body);
        if (!body) return i18n::say("Réponse du site illisible : est-ce bien l'adresse d'un site WooCommerce ?");
        return Page{std::move(*body), total_pages(reply.header("X-WP-TotalPages"))};
    }
    if (status == 401 || status == 403) return Refused{};
    if (status == 404)
        return i18n::say("API WooCommerce introuvable à cette adresse : vérifiez l'adresse du site, et dans WordPress, Réglages > Permaliens, un autre réglage que « Simple ».");
    return i18n::say("Le site a répondu par une erreur (HTTP {status}).", {{"status", std::to_string(status)}});
}

// A missing address still adds nine empty cells; without them, shipping values would slide under
// the billing headers.
void address_cells(std::vector<std::string>& row, const Json* address) {
    for (const AddressField& f : kAddressFields) row.push_back(address ? field_text(*address, f.key) : std::string());
}

}  // namespace

Result<std::string> woocommerce_base_url(std::string_view site) {
    // Blank input gets its own message before typed_address judges the form of the address.
    if (i18n::trim_white_space(site).empty()) return fail(i18n::say("Indiquez l'adresse de votre site WordPress."));
    return typed_address(site, i18n::say("Adresse du site invalide."),
                         i18n::say("L'adresse du site doit être en https:// : les clés d'API y circulent."));
}

bool woo_meta_data(const WooOptions& options, const Json& customer) {
    const std::string filter = lower_text(i18n::trim_white_space(options.metaFilter));
    if (filter.empty()) return true;
    const Json* meta = field(customer, "meta_data");
    // The search covers the whole JSON text, names and punctuation included. Non-ASCII letters are
    // left unescaped so that a filter "é" can match, and invalid UTF-8 is replaced because the
    // default handler would throw.
    const bool found =
        meta && lower_text(meta->dump(-1, ' ', false, Json::error_handler_t::replace)).find(filter) != std::string::npos;
    // With the filter "vip", `metaKeep` true keeps the customers where it is found and false keeps
    // the others. No meta data counts as not found.
    return found == options.metaKeep;
}

Result<import::StagedRows> woocommerce_import(std::string_view site, std::string_view key_text, std::string_view secret_text,
                                              const WooOptions& options, const WooLimits& limits) {
    auto base = woocommerce_base_url(site);
    if (!base) return fail(base.error());
    const std::string key = trimmed(key_text);
    const std::string secret = trimmed(secret_text);
    if (key.empty() || secret.empty())
        return fail(i18n::say("Indiquez la clé client et la clé secrète de l'API WooCommerce."));
    const tolapi::ClientSettings client = http_client(limits.timeout);
    // The base ends with "/", so the relative path is added under a sub-folder: /shop/ gives
    // /shop/wp-json/wc/v3/customers.
    auto address = resolve_url(*base, "wp-json/wc/v3/customers");
    if (!address) return fail(address.error());

    const std::string refused =
        i18n::say("WooCommerce refuse l'accès : vérifiez les clés d'API (WooCommerce > Réglages > Avancé > API REST, droits en lecture).");
    bool keys_in_query = false;
    std::vector<Json> customers;
    // Stops at an empty page or at the announced total. For 250 customers at 100 per page, a total
    // of 3 ends the read after page 3; without it, page 4 must come back empty. A short page alone
    // is no end.
    for (std::size_t page = 1;; ++page) {
        if (page > limits.maxPages) return fail(i18n::say("Le site renvoie des pages sans fin : lecture arrêtée."));
        const std::string url = with_query(
            *address, {{"role", "all"}, {"per_page", std::to_string(limits.perPage)}, {"page", std::to_string(page)}});
        PageReply reply = get_page(client, url, key, secret, keys_in_query);
        // The flag stays set, so later pages go straight to the query and the switch happens once.
        // `url` itself never holds the keys, which lets get_page add them afresh.
        if (std::holds_alternative<Refused>(reply) && !keys_in_query) {
            options::write_diagnostic_log("WooCommerce : authentification Basic refusée, clés passées dans l'adresse");
            keys_in_query = true;
            reply = get_page(client, url, key, secret, keys_in_query);
        }
        if (std::holds_alternative<Refused>(reply)) return fail(refused);
        if (auto* message = std::get_if<std::string>(&reply)) return fail(std::move(*message));
        // std::get throws on another alternative, so the refusal and message checks have to come
        // first.
        Page& got = std::get<Page>(reply);
        // Looping over a JSON object would take its member values for customers.
        if (!got.body.is_array()) return fail(i18n::say("Réponse du site inattendue (une liste de clients était attendue)."));
        const std::size_t count = got.body.size();
        for (Json& c : got.body) customers.push_back(std::move(c));
        if (count == 0 || (got.totalPages && page >= *got.totalPages)) break;
    }
    options::write_diagnostic_log("WooCommerce : " + std::to_string(customers.size()) + " client(s) lu(s)");

    import::StagedRows staged;
    staged.label = "WooCommerce";
    staged.headers = {"Téléphone", "ID_Woo", "Prénom", "Nom", "Date_creation", "Role", "E-mail"};
    for (const AddressField& f : kAddressFields)
        if (options.billing) staged.headers.push_back(std::string("Facturation_") + f.label);
    for (const AddressField& f : kAddressFields)
        if (options.shipping) staged.headers.push_back(std::string("Livraison_") + f.label);
    PhoneDedupe taken;
    for (const Json& customer : customers) {
        // Filtered out before the duplicates guard, so that a rejected customer does not reserve a
        // number for nobody.
        if (!woo_meta_data(options, customer)) continue;
        const Json* billing = field(customer, "billing");
        const Json* shipping = field(customer, "shipping");
        // Billing is tried first, but a valid shipping number wins over an invalid billing one.
        std::string phone = best_phone({billing ? field_text(*billing, "phone") : std::string(),
                                        shipping ? field_text(*shipping, "phone") : std::string()});
        if (!taken.first(phone)) continue;
        std::vector<std::string> row{std::move(phone),
                                     field_text(customer, "id"),
                                     field_text(customer, "first_name"),
                                     field_text(customer, "last_name"),
                                     first_chars(field_text(customer, "date_created"), 10),
                                     field_text(customer, "role"),
                                     field_text(customer, "email")};
        if (options.billing) address_cells(row, billing);
        if (options.shipping) address_cells(row, shipping);
        staged.rows.push_back(std::move(row));
    }
    if (staged.rows.empty())
        return fail(i18n::say("Aucun client avec un numéro de téléphone (adresse de facturation ou de livraison) à importer."));
    return staged;
}

// The filter can be stored as typed because woo_meta_data trims it at each use.
Json woocommerce_saved_json(const ImportStageWoocommerceArgs& args) {
    return {{"site", trimmed(args.site)},     {"key", trimmed(args.key)},
            {"secret", trimmed(args.secret)}, {"billing", args.options.billing},
            {"shipping", args.options.shipping}, {"metaFilter", args.options.metaFilter},
            {"metaKeep", args.options.metaKeep}};
}

}  // namespace tolvix::connectors
