/*
 * Reads a shop's customers and their addresses over its webservice and turns them into staged rows
 * with one phone number each. The typed address, key and filters are checked before the first
 * request; then each resource is read to its last page, and a failure on any page ends the whole
 * import with its message. Addresses are reduced to one pair of numbers per customer id, which the
 * customer loop looks up. Both lists are held in memory until the rows are built.
 */
#include "connectors/prestashop.h"

#include <unordered_map>

#include "core/options/diagnostic_log.h"
#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "tolapi/reply_json.h"

namespace tolvix::connectors {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The shop is asked for these fields alone, so a field read while building the rows must be named
// here too, or its cell stays empty.
constexpr const char* kCustomerFields =
    "[id,email,lastname,firstname,id_gender,birthday,company,date_add,date_upd,optin,newsletter,newsletter_date_add,active]";
// `id_customer` is what joins an address to its customer.
constexpr const char* kAddressFields = "[id,id_customer,phone_mobile,phone]";

std::string trimmed(std::string_view text) { return std::string(i18n::trim_white_space(text)); }

// An unset date of the shop reads 0000-00-00 and gives an empty cell.
std::string date_text(const Json& record, std::string_view name) {
    // Keeps the day and drops the time: "2024-03-05 10:20:30" gives "2024-03-05".
    std::string text = first_chars(field_text(record, name), 10);
    if (text.size() > 3 && text.starts_with("0000")) return {};
    return text;
}

// The records of one page, or the message that ends the read.
Result<std::vector<Json>> page_records(const tolapi::ClientSettings& client, const std::string& url,
                                       const std::string& key, const std::string& resource) {
    // The webservice key goes as the user name of Basic authentication, with an empty password.
    auto reply = connector_get(client, url, {basic_authorization(key, "")});
    // A failure means that no usable reply came back; the status is meaningful only after this
    // test.
    if (reply.failure) return fail(unreachable(i18n::say("Boutique"), reply.failure->text, url));
    const long status = reply.status;
    if (status == 401)
        return fail(i18n::say("Prestashop refuse la clé du webservice : vérifiez-la (Paramètres avancés > Webservice)."));
    if (status == 403)
        return fail(resource == "addresses"
                        ? i18n::say("Cette clé n'a pas accès aux adresses : dans Paramètres avancés > Webservice, cochez « customers » et « addresses » en lecture (GET).")
                        : i18n::say("Cette clé n'a pas accès aux clients : dans Paramètres avancés > Webservice, cochez « customers » et « addresses » en lecture (GET)."));
    if (status == 404 || status == 503)
        return fail(i18n::say("Webservice introuvable à cette adresse : vérifiez l'adresse de la boutique, et que le webservice est activé (Paramètres avancés > Webservice)."));
    // Redirects are not followed, so a 3xx reply ends here as an error as well.
    if (status < 200 || status > 299)
        return fail(i18n::say("La boutique a répondu par une erreur (HTTP {status}).", {{"status", std::to_string(status)}}));
    auto parsed = tolapi::read_reply_json(reply.body);
    if (!parsed) return fail(i18n::say("Réponse de la boutique illisible : est-ce bien l'adresse d'une boutique Prestashop ?"));
    Json& body = *parsed;
    // A result without records comes as a bare empty array instead of an object holding the list.
    // Without this case, a read past the last record would be reported as an unexpected reply.
    if (body.is_array() && body.empty()) return std::vector<Json>{};
    if (const Json* list = field(body, resource); list && list->is_array())
        return std::vector<Json>(list->begin(), list->end());
    return fail(i18n::say("Réponse de la boutique inattendue (une liste de {resource} était attendue).", {{"resource", resource}}));
}

// Every page of one resource, `limits.pageSize` at a time by offset.
Result<std::vector<Json>> read_all(const tolapi::ClientSettings& client, const std::string& base, const std::string& key,
                                   const std::string& resource, const Pairs& params, const PrestashopLimits& limits) {
    auto address = resolve_url(base, "api/" + resource);
    if (!address) return fail(address.error());
    // Bounds the loop below, which otherwise ends only on a short page: a shop that ignored the
    // offset would send full pages forever.
    PagingGuard guard(limits.maxPages, i18n::say("La boutique renvoie des lots sans fin : lecture arrêtée."));
    std::vector<Json> records;
    for (std::size_t k = 0;; ++k) {
        if (auto next = guard.next_page(); !next) return fail(next.error());
        Pairs query = params;
        // The form is "offset,count": with 1000 per page, the third request (k = 2) asks for
        // "2000,1000".
        query.emplace_back("limit", std::to_string(k * limits.pageSize) + "," + std::to_string(limits.pageSize));
        auto page = page_records(client, with_query(*address, query), key, resource);
        if (!page) return fail(page.error());
        const std::size_t count = page->size();
        for (Json& r : *page) records.push_back(std::move(r));
        // A page shorter than asked is the last one. When the total is an exact multiple, one more
        // request is needed: 2000 records at 1000 per page take three, the third one empty.
        if (count < limits.pageSize) return records;
    }
}

}  // namespace

Result<std::string> prestashop_base_url(std::string_view shop) {
    // Tested first so that a blank entry gets its own message rather than the one for an invalid
    // address.
    if (i18n::trim_white_space(shop).empty()) return fail(i18n::say("Indiquez l'adresse de votre boutique Prestashop."));
    return typed_address(shop, i18n::say("Adresse de la boutique invalide."),
                         i18n::say("L'adresse de la boutique doit être en https:// : la clé du webservice y circule."));
}

// Splits at "&", then each piece at its first "=", trimming both sides: "&a=1&&b=x=y" gives a →
// "1" and b → "x=y". Empty pieces are skipped, and blank input gives no pairs. Values are not
// percent-decoded here, and they are form-encoded when the address is built.
Result<Pairs> prestashop_filters(std::string_view advanced) {
    std::string_view rest = i18n::trim_white_space(advanced);
    while (rest.starts_with('&')) rest.remove_prefix(1);
    Pairs out;
    while (true) {
        const auto amp = rest.find('&');
        const std::string piece = trimmed(rest.substr(0, amp));
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            std::string name = eq == std::string::npos ? std::string() : trimmed(std::string_view(piece).substr(0, eq));
            // Catches both a piece without "=" and one that starts with it, so `eq` is a real
            // position below.
            if (name.empty())
                return fail(i18n::say("Filtre avancé illisible : « {p} » (forme attendue : filter[champ]=[valeur]).", {{"p", piece}}));
            out.emplace_back(std::move(name), trimmed(std::string_view(piece).substr(eq + 1)));
        }
        // Must come before the cut: with no "&" left there is nothing more to remove.
        if (amp == std::string_view::npos) return out;
        rest.remove_prefix(amp + 1);
    }
}

// A JSON true, the number 1 and the string "1" all read as yes, since field_text gives their text.
// A missing field gives "Non".
std::string yes_no(const Json& record, std::string_view field_name) {
    const std::string text = field_text(record, field_name);
    return text == "true" || text == "1" ? "Oui" : "Non";
}

Result<import::StagedRows> prestashop_import(std::string_view shop, std::string_view key_text,
                                             const PrestashopOptions& options, const PrestashopLimits& limits) {
    auto base = prestashop_base_url(shop);
    if (!base) return fail(base.error());
    const std::string key = trimmed(key_text);
    if (key.empty()) return fail(i18n::say("Indiquez la clé du webservice Prestashop."));
    auto filters = prestashop_filters(options.advanced);
    if (!filters) return fail(filters.error());
    const tolapi::ClientSettings client = http_client(limits.timeout);

    Pairs customer_params{{"output_format", "JSON"}, {"display", kCustomerFields}};
    if (options.newsletterOnly) customer_params.emplace_back("filter[newsletter]", "[1]");
    if (options.optinOnly) customer_params.emplace_back("filter[optin]", "[1]");
    for (auto& pair : *filters) customer_params.push_back(std::move(pair));
    customer_params.emplace_back("filter[deleted]", "[0]");
    // Pages are cut by offset, so the order has to be the same from one request to the next. It
    // also decides which customer keeps a shared number.
    customer_params.emplace_back("sort", "[id_ASC]");
    auto customers = read_all(client, *base, key, "customers", customer_params, limits);
    if (!customers) return fail(customers.error());
    const Pairs address_params{
        {"output_format", "JSON"}, {"display", kAddressFields}, {"filter[deleted]", "[0]"}, {"sort", "[id_ASC]"}};
    auto addresses = read_all(client, *base, key, "addresses", address_params, limits);
    if (!addresses) return fail(addresses.error());
    options::write_diagnostic_log("Prestashop : " + std::to_string(customers->size()) + " client(s), " +
                                  std::to_string(addresses->size()) + " adresse(s) lus");

    // The first address of a customer that holds a number is his.
    std::unordered_map<std::string, std::pair<std::string, std::string>> phones;
    for (const Json& address : *addresses) {
        std::string mobile = field_text(address, "phone_mobile");
        std::string landline = field_text(address, "phone");
        if (mobile.empty() && landline.empty()) continue;
        // try_emplace leaves an existing entry alone, so with addresses sorted by id the lowest id
        // with a non-empty phone field wins. Later addresses do not complete it, even if it has
        // only a landline.
        phones.try_emplace(field_text(address, "id_customer"), std::move(mobile), std::move(landline));
    }

    import::StagedRows staged;
    staged.label = "Prestashop";
    // Index of "Téléphone" in the headers; the cells of each row below must follow the same order.
    staged.phoneColumn = 0;
    staged.headers = {"Téléphone", "ID_Prestashop", "Nom", "Prenom", "Civilite", "Date_de_naissance", "Societe", "Date_ajout",
                      "Date_maj", "OptIn", "Newsletter", "Date_ajout_newsletter", "Actif", "E-mail", "Mobile", "Fixe"};
    PhoneDedupe taken;
    for (const Json& customer : *customers) {
        const std::string id = field_text(customer, "id");
        std::pair<std::string, std::string> numbers;
        if (auto it = phones.find(id); it != phones.end()) numbers = it->second;
        // The mobile is offered first, so it wins when both numbers are valid.
        std::string phone = best_phone({numbers.first, numbers.second});
        // Skips a customer without a number as well as one whose number an earlier row already
        // took. It has to run before `phone` is moved into the row.
        if (!taken.first(phone)) continue;
        const std::string gender = field_text(customer, "id_gender");
        staged.rows.push_back({std::move(phone), id, field_text(customer, "lastname"), field_text(customer, "firstname"),
                               gender == "1" ? "M." : gender == "2" ? "Mme" : "", date_text(customer, "birthday"),
                               field_text(customer, "company"), date_text(customer, "date_add"),
                               date_text(customer, "date_upd"), yes_no(customer, "optin"), yes_no(customer, "newsletter"),
                               date_text(customer, "newsletter_date_add"), yes_no(customer, "active"),
                               field_text(customer, "email"), numbers.first, numbers.second});
    }
    // An import without rows is a failure with its own message, not an empty success.
    if (staged.rows.empty())
        return fail(i18n::say("Aucun client avec un numéro de téléphone (dans ses adresses) à importer avec ces critères."));
    return staged;
}

Json prestashop_saved_json(const ImportStagePrestashopArgs& args) {
    return {{"shop", trimmed(args.shop)},
            {"key", trimmed(args.key)},
            {"newsletterOnly", args.options.newsletterOnly},
            {"optinOnly", args.options.optinOnly},
            {"advanced", trimmed(args.options.advanced)}};
}

}  // namespace tolvix::connectors
