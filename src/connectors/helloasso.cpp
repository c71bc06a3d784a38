/*
 * Signs in to the HelloAsso API with client credentials, reads its lists, and turns one form's
 * items into staged rows. The entry points check any slugs first, then open a session with
 * helloasso_token, then read through helloasso_get, either directly or page by page. That order
 * means bad input is refused before a request goes out. The session carries the token, the HTTP
 * settings and the configuration from one step to the next. A failure at any step ends the call
 * with a translated message, and no partial list is returned.
 */
#include "connectors/helloasso.h"

#include <algorithm>
#include <array>

#include "core/options/diagnostic_log.h"
#include "i18n/i18n.h"
#include "i18n/white_space.h"

namespace tolvix::connectors {

namespace {

using nlohmann::json;

constexpr std::string_view kService = "HelloAsso";
// The staged base columns; a form field of one of these names gets "_2".
constexpr std::array<std::string_view, 6> kBaseColumns = {"Téléphone", "Prénom", "Nom", "Tarif", "Date", "E-mail"};

std::string trim(std::string_view text) { return std::string(i18n::trim_white_space(text)); }

// Changes only A to Z, whatever the locale. The bytes of accented letters pass through untouched,
// so "téléphone" matches "Téléphone" but "TÉLÉPHONE" does not.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string error_status(long status) {
    return i18n::say("HelloAsso a répondu par une erreur (HTTP {status}).", {{"status", std::to_string(status)}});
}

// Keeps the form's own spelling and adds the suffix only on a clash: "date" becomes "date_2",
// while "Ville" stays as it is. Without it, two staged headers could carry the same name.
std::string column_for(std::string name) {
    for (std::string_view base : kBaseColumns)
        if (equal_ascii_nocase(name, base)) return name + "_2";
    return name;
}

}  // namespace

// Trades the identifier and secret for a bearer token. Both are trimmed, and an empty one is
// refused without a request.
Result<HelloassoSession> helloasso_token(std::string_view client_id, std::string_view secret,
                                         const HelloassoConfig& config) {
    const std::string id = trim(client_id);
    const std::string key = trim(secret);
    if (id.empty() || key.empty()) return fail(i18n::say("Indiquez l'identifiant et le secret du client API HelloAsso."));
    // Built before the token is known, because the sign-in request already needs the session's
    // HTTP settings. The token is filled in only once the server grants one.
    HelloassoSession session{{}, http_client(config.timeout), config};
    tolapi::HttpRequest request;
    request.method = "POST";
    request.url = config.baseUrl + "oauth2/token";
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    request.body = tolapi::form_pairs({{"grant_type", "client_credentials"}, {"client_id", id}, {"client_secret", key}});
    ApiReply reply = api_exchange(session.client, request);
    // A transport failure leaves no HTTP status to judge, so it is handled before the status is
    // read.
    if (reply.outcome.failure) return fail(unreachable(kService, reply.outcome.failure->text, request.url));
    const long status = reply.outcome.status;
    std::string token = field_text(reply.json, "access_token");
    // A 2xx status is not enough: an answer without an access_token does not open a session and
    // falls through to the status message below.
    if (status >= 200 && status <= 299 && !token.empty()) {
        session.token = std::move(token);
        return session;
    }
    if (status >= 400 && status <= 499)
        return fail(i18n::say("HelloAsso refuse ces identifiants : vérifiez l'identifiant et le secret du client API "
                              "(Mon compte > Intégrations et API)."));
    return fail(error_status(status));
}

Result<json> helloasso_get(const HelloassoSession& session, const std::string& url) {
    tolapi::HttpRequest request;
    request.url = url;
    request.bearer = session.token;
    request.headers = {"Accept: application/json"};
    ApiReply reply = api_exchange(session.client, request);
    if (reply.outcome.failure) return fail(unreachable(kService, reply.outcome.failure->text, url));
    const long status = reply.outcome.status;
    // Sign-in has already succeeded by now, so a refusal here is reported as missing rights on the
    // data rather than as wrong credentials.
    if (status == 401 || status == 403)
        return fail(i18n::say("HelloAsso refuse l'accès à ces données : le client API a-t-il les droits sur cette "
                              "organisation ?"));
    if (status >= 200 && status <= 299) {
        // Readability matters only for a success. An error whose body is not JSON is still
        // reported by its HTTP status below.
        if (!reply.readable) return fail(i18n::say("Réponse de HelloAsso illisible."));
        // The move has to be written out: json is a member of a local object, and a return moves
        // implicitly only from a whole local.
        return std::move(reply.json);
    }
    return fail(error_status(status));
}

// Asks for pages from index 1 and gathers their "data" items. An error on any page drops what was
// already read, so callers never get part of a collection as if it were whole.
Result<std::vector<json>> helloasso_get_pages(const HelloassoSession& session, std::string_view path,
                                              const QueryPairs& extra) {
    std::vector<json> items;
    const std::size_t maxPages = session.config.maxPages;
    for (std::size_t index = 1; index <= maxPages; ++index) {
        QueryPairs query{{"pageIndex", std::to_string(index)}, {"pageSize", std::to_string(session.config.pageSize)}};
        query.insert(query.end(), extra.begin(), extra.end());
        auto page = helloasso_get(session, join_address(session.config.baseUrl, path, query));
        if (!page) return fail(page.error());
        const json& data = array_field(*page, "data");
        for (const json& item : data) items.push_back(item);
        // Stays unset when totalPages is absent, not an integer or negative. Reading then stops
        // after the current page.
        std::optional<std::int64_t> total;
        if (page->is_object() && page->contains("pagination")) {
            const json* count = field((*page)["pagination"], "totalPages");
            if (count && count->is_number_integer() && count->get<std::int64_t>() >= 0) total = count->get<std::int64_t>();
        }
        // With totalPages 3, pages 1 and 2 go on and page 3 returns. An empty page also ends the
        // reading, even when the total announces more.
        if (data.empty() || !total || *total <= static_cast<std::int64_t>(index)) return items;
    }
    // Reached only when the last page allowed still announces another. With the default limits
    // that is after 5000 pages of 100 items asked. A collection of exactly maxPages pages has
    // already returned above.
    return fail(i18n::say("HelloAsso renvoie des pages sans fin : lecture arrêtée."));
}

// The result is pasted into URL paths, so characters such as "/", "?", "%" and "." must not get
// through: they could change which address is called.
Result<std::string> check_slug(std::string_view text, std::string message) {
    std::string slug = trim(text);
    const bool good = !slug.empty() && std::all_of(slug.begin(), slug.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!good) return fail(std::move(message));
    return slug;
}

Result<std::vector<HelloassoOrganization>> helloasso_organizations(std::string_view client_id, std::string_view secret,
                                                                   const HelloassoConfig& config) {
    auto session = helloasso_token(client_id, secret, config);
    if (!session) return fail(session.error());
    auto reply = helloasso_get(*session, config.baseUrl + "v5/users/me/organizations");
    if (!reply) return fail(reply.error());
    std::vector<HelloassoOrganization> out;
    // An answer that is not an array adds nothing and ends in the same message as an empty list.
    // Entries without a slug are dropped, since the slug is what the later calls need.
    if (reply->is_array())
        for (const json& org : *reply)
            if (HelloassoOrganization o{field_text(org, "organizationSlug"), field_text(org, "name")}; !o.slug.empty())
                out.push_back(std::move(o));
    if (out.empty()) return fail(i18n::say("Aucune organisation accessible avec ces identifiants HelloAsso."));
    // Compares lower-cased names. The stable sort keeps organisations of equal name in the order
    // received.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return lower_text(a.name) < lower_text(b.name);
    });
    return out;
}

Result<std::vector<HelloassoForm>> helloasso_forms(std::string_view client_id, std::string_view secret,
                                                   std::string_view org, const HelloassoConfig& config) {
    auto slug = check_slug(org, i18n::say("Organisation HelloAsso invalide."));
    if (!slug) return fail(slug.error());
    auto session = helloasso_token(client_id, secret, config);
    if (!session) return fail(session.error());
    auto items = helloasso_get_pages(*session, "v5/organizations/" + *slug + "/forms");
    if (!items) return fail(items.error());
    std::vector<HelloassoForm> out;
    for (const json& item : *items) {
        HelloassoForm f{field_text(item, "formSlug"), field_text(item, "formType"), field_text(item, "title")};
        // Both parts are required because helloasso_import builds its path from the type and the
        // slug. A form without a title is kept, and an organisation with no forms gives an empty
        // list, not an error.
        if (!f.slug.empty() && !f.formType.empty()) out.push_back(std::move(f));
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return lower_text(a.title) < lower_text(b.title);
    });
    return out;
}

// Works in two passes: the first picks a phone number and collects the answers of each item, the
// second lays the rows out once the full set of extra columns is known.
Result<import::StagedRows> helloasso_import(std::string_view client_id, std::string_view secret, std::string_view org,
                                            std::string_view form_type, std::string_view form_slug,
                                            std::string_view form_title, const HelloassoConfig& config) {
    auto orgSlug = check_slug(org, i18n::say("Organisation HelloAsso invalide."));
    if (!orgSlug) return fail(orgSlug.error());
    auto type = check_slug(form_type, i18n::say("Type de formulaire HelloAsso invalide."));
    if (!type) return fail(type.error());
    auto formSlug = check_slug(form_slug, i18n::say("Formulaire HelloAsso invalide."));
    if (!formSlug) return fail(formSlug.error());
    auto session = helloasso_token(client_id, secret, config);
    if (!session) return fail(session.error());
    auto items = helloasso_get_pages(
        *session, "v5/organizations/" + *orgSlug + "/forms/" + *type + "/" + *formSlug + "/items",
        {{"withDetails", "true"}});
    if (!items) return fail(items.error());
    options::write_diagnostic_log("HelloAsso : " + std::to_string(items->size()) + " inscription(s) lue(s)");

    // Base cells follow the order of kBaseColumns. Extra answers stay paired with their column
    // name, because later items may still add columns.
    struct Row {
        std::vector<std::string> base;
        std::vector<std::pair<std::string, std::string>> extra;
    };
    std::vector<Row> rows;
    std::vector<std::string> extraColumns;
    PhoneDedupe seen;
    for (const json& item : *items) {
        const json& payer = field_or_null(item, "payer");
        const json& user = field_or_null(item, "user");
        const json& fields = array_field(item, "customFields");
        // Candidates are gathered in a fixed order: fields whose name rates 2, fields of type
        // "phone", fields whose name rates 1, then the payer's and the user's own numbers. One
        // field can be added more than once.
        std::vector<std::string> candidates;
        for (const json& f : fields)
            if (phone_word_kind(field_text(f, "name")) == 2) candidates.push_back(field_text(f, "answer"));
        for (const json& f : fields)
            if (equal_ascii_nocase(field_text(f, "type"), "phone")) candidates.push_back(field_text(f, "answer"));
        for (const json& f : fields)
            if (phone_word_kind(field_text(f, "name")) == 1) candidates.push_back(field_text(f, "answer"));
        candidates.push_back(field_text(payer, "phone"));
        candidates.push_back(field_text(user, "phone"));
        std::string phone = best_phone(candidates);
        // The first item with a given number is the one staged. A later duplicate is skipped
        // whole, so its answers are not merged and it adds no columns.
        if (!seen.first(phone)) continue;

        // The fallback to the payer is made for each key separately, so a first name may come from
        // the user and the last name from the payer.
        auto either = [&](std::string_view key) {
            std::string mine = field_text(user, key);
            return mine.empty() ? field_text(payer, key) : mine;
        };
        Row row;
        // The order must match kBaseColumns, which becomes the header row. Ten characters keep the
        // day of a timestamp: "2024-03-07T09:05:03" gives "2024-03-07".
        row.base = {phone,
                    either("firstName"),
                    either("lastName"),
                    field_text(item, "name"),
                    first_chars(field_text(field_or_null(item, "order"), "date"), 10),
                    field_text(payer, "email")};
        // Phone fields are not left out here: one named "Téléphone" also appears as "Téléphone_2"
        // with the answer as typed, beside the number chosen for the base column.
        for (const json& f : fields) {
            std::string name = field_text(f, "name");
            if (name.empty()) continue;
            std::string column = column_for(std::move(name));
            // Columns keep the order in which they are first met. The comparison is exact, so
            // "Ville" and "ville" are two columns.
            if (std::find(extraColumns.begin(), extraColumns.end(), column) == extraColumns.end())
                extraColumns.push_back(column);
            row.extra.emplace_back(std::move(column), field_text(f, "answer"));
        }
        rows.push_back(std::move(row));
    }
    if (rows.empty())
        return fail(i18n::say("Aucune inscription avec un numéro de téléphone dans ce formulaire (il vient d'un champ "
                              "« Téléphone » ou « Portable » du formulaire)."));

    import::StagedRows staged;
    staged.label = "HelloAsso (" + trim(form_title) + ")";
    staged.headers.assign(kBaseColumns.begin(), kBaseColumns.end());
    staged.headers.insert(staged.headers.end(), extraColumns.begin(), extraColumns.end());
    staged.rows.reserve(rows.size());
    // Gives each row one cell per header. A column the item did not answer gets an empty cell,
    // which keeps the later cells under their own headers.
    for (Row& r : rows) {
        std::vector<std::string> cells = std::move(r.base);
        for (const std::string& column : extraColumns) {
            auto it = std::find_if(r.extra.begin(), r.extra.end(), [&](const auto& p) { return p.first == column; });
            cells.push_back(it == r.extra.end() ? std::string() : it->second);
        }
        staged.rows.push_back(std::move(cells));
    }
    return staged;
}

// Trims as helloasso_token does, so the stored pair is the same as the one sent at sign-in.
json helloasso_saved_json(const HelloassoOrganizationsArgs& args) {
    return {{"clientId", trim(args.clientId)}, {"secret", trim(args.secret)}};
}

}  // namespace tolvix::connectors
