/*
 * Lists the populations of an E-deal account and imports the people of one of them. Both calls
 * take the same path: start() checks the address and the token, query_url() builds the first
 * address, and paged_read() follows the next-page addresses the service returns, asking for each
 * page through the function its caller passes. That function is where they differ: the list gives
 * up at the first error, while the import tries again after a temporary one. The token goes with
 * each request, which is why a next page must stay on the origin of the base address.
 */
#include "connectors/edeal.h"

#include <algorithm>
#include <thread>

#include "core/options/diagnostic_log.h"
#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "tolapi/reply_json.h"
#include "tolapi/http_settings.h"

namespace tolvix::connectors {

namespace {

std::string trimmed(std::string_view text) { return std::string(i18n::trim_white_space(text)); }

// `permanent` tells the import whether another try makes sense. It is true by default, so an error
// built from a message alone is not tried again.
struct RequestError {
    std::string message;
    bool permanent = true;
};

Result<std::string> edeal_token(std::string_view token) {
    std::string t = trimmed(token);
    if (t.empty()) return fail(i18n::say("Indiquez le jeton de sécurité E-deal."));
    return t;
}

// Sorts the replies for the retry: no reply, 429 and 5xx are temporary; 401, 403, an unreadable
// body and other statuses such as 404 are permanent. The token travels in a header, so the address
// quoted in the error text does not contain it.
std::expected<Json, RequestError> edeal_get(const tolapi::ClientSettings& client, const std::string& url,
                                            const std::string& token) {
    auto reply = connector_get(client, url, {"X-Authorization: " + token});
    if (reply.failure) return std::unexpected(RequestError{unreachable("E-deal", reply.failure->text, url), false});
    const long status = reply.status;
    const std::string code = std::to_string(status);
    if (status == 401 || status == 403)
        return std::unexpected(RequestError{i18n::say("E-deal refuse l'accès : vérifiez l'adresse d'accès et le jeton de sécurité.")});
    if (status == 429 || (status >= 500 && status <= 599))
        return std::unexpected(RequestError{i18n::say("E-deal a répondu par une erreur (HTTP {status}).", {{"status", code}}), false});
    if (status >= 200 && status <= 299) {
        auto body = tolapi::read_reply_json(reply.body);
        if (!body)
            return std::unexpected(RequestError{i18n::say("Réponse d'E-deal illisible : l'adresse d'accès est-elle bien celle de l'API ?")});
        return std::move(*body);
    }
    return std::unexpected(
        RequestError{i18n::say("E-deal a refusé la requête (HTTP {status}) : vérifiez l'adresse d'accès.", {{"status", code}})});
}

// The pointer is into `body`, which must outlive it. Null stands for a missing "data" as well as
// for one that is not an object.
const Json* data_of(const Json& body) {
    if (!body.is_object()) return nullptr;
    auto it = body.find("data");
    return it != body.end() && it->is_object() ? &*it : nullptr;
}

// How one page is asked: the request error that ends the read, or its body.
using Fetch = std::function<Result<Json>(const std::string& url, std::size_t page)>;

struct PagedRead {
    std::vector<Json> results;
    std::size_t pages = 0;
};

// Gathers the results of all pages in the order received. An error on a later page drops what was
// read before it, so the caller gets the whole read or a failure.
Result<PagedRead> paged_read(const std::string& base, std::string url, const EdealLimits& limits, const Fetch& fetch) {
    PagingGuard guard(limits.maxPages, i18n::say("E-deal renvoie des pages sans fin : lecture arrêtée."));
    PagedRead read;
    while (true) {
        if (auto next = guard.next_page(); !next) return fail(next.error());
        auto body = fetch(url, ++read.pages);
        if (!body) return fail(body.error());
        // A page without "query_results" adds nothing but can still lead to a next one. A page
        // without "data" ends the read, since edeal_next_page() then finds no address.
        if (const Json* data = data_of(*body)) {
            if (const Json* results = field(*data, "query_results"); results && results->is_array())
                for (const Json& r : *results) read.results.push_back(r);
        }
        auto next = edeal_next_page(base, *body);
        if (!next) return fail(next.error());
        // A page that names itself as the next is taken as the last, and the read succeeds. A
        // longer loop, such as A to B and back to A, is left to the guard's page limit, which
        // makes it a failure.
        if (!*next || **next == url) return read;
        url = std::move(**next);
    }
}

struct Start {
    std::string base;
    std::string token;
    tolapi::ClientSettings client;
};

// Sends nothing: a wrong address or an empty token is reported before the first request.
Result<Start> start(std::string_view url, std::string_view token, const EdealLimits& limits) {
    auto base = edeal_base_url(url);
    if (!base) return fail(base.error());
    auto t = edeal_token(token);
    if (!t) return fail(t.error());
    return Start{std::move(*base), std::move(*t), http_client(limits.timeout)};
}

// `further` comes after the filter and the field list, for parameters that only one of the two
// callers needs.
Result<std::string> query_url(const std::string& base, const char* resource, const std::string& filter,
                              const char* fields, std::vector<std::pair<std::string, std::string>> further = {}) {
    auto address = resolve_url(base, resource);
    if (!address) return fail(address.error());
    std::vector<std::pair<std::string, std::string>> pairs{{"filter", filter}, {"restrict_to", fields}};
    for (auto& p : further) pairs.push_back(std::move(p));
    return with_query(std::move(*address), pairs);
}

}  // namespace

Result<std::string> edeal_base_url(std::string_view url) {
    std::string text = trimmed(url);
    // The slash matters when resource names are resolved against the base. By the usual URL rules,
    // "Population" against "/api/" gives "/api/Population", but against "/api" it gives
    // "/Population".
    if (!text.ends_with('/')) text += '/';
    auto checked = tolapi::check_https_url(text, "d'accès E-deal");
    if (!checked) return fail(checked.error());
    return checked->url;
}

// Three outcomes: an address to read next, an empty optional at the end of the pages, or a failure
// when the address cannot be used.
Result<std::optional<std::string>> edeal_next_page(const std::string& base, const Json& body) {
    const Json* data = data_of(body);
    if (!data) return std::optional<std::string>();
    const std::string next = field_text(*data, "next_page_uri");
    // The text "null" means no next page, just as an empty one does.
    if (next.empty() || next == "null") return std::optional<std::string>();
    auto resolved = resolve_url(base, next);
    if (!resolved) return fail(i18n::say("E-deal a renvoyé une page suivante illisible."));
    // The next request would carry the token to this address, so another origin is refused before
    // anything is sent there.
    if (url_origin(*resolved) != url_origin(base))
        return fail(i18n::say("E-deal a renvoyé une page suivante sur un autre site : lecture arrêtée."));
    return std::optional<std::string>(std::move(*resolved));
}

Result<std::vector<EdealPopulation>> edeal_populations(std::string_view url, std::string_view token,
                                                       const EdealLimits& limits) {
    auto s = start(url, token, limits);
    if (!s) return fail(s.error());
    auto first = query_url(s->base, "Population", "{{[PopIsPer,=,1]}}", "{PopID,PopName}");
    if (!first) return fail(first.error());
    auto read = paged_read(s->base, *first, limits, [&](const std::string& u, std::size_t) -> Result<Json> {
        auto body = edeal_get(s->client, u, s->token);
        if (!body)
            return fail(i18n::say("Erreur lors de la récupération des populations.\n\n{m}", {{"m", body.error().message}}));
        return std::move(*body);
    });
    if (!read) return fail(read.error());
    std::vector<std::pair<std::string, EdealPopulation>> keyed;
    for (const Json& r : read->results) {
        EdealPopulation p{field_text(r, "PopID"), field_text(r, "PopName")};
        if (p.id.empty()) continue;
        // std::move(p) is only a cast: the pair is built after lower_text() has read the name, so
        // the sort key is complete. An entry without an id was skipped above, as it could not be
        // chosen for an import.
        keyed.emplace_back(lower_text(p.name), std::move(p));
    }
    // Stable, so names that differ only in case, such as "Clients" and "clients", keep the order
    // in which the service sent them.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (keyed.empty()) return fail(i18n::say("Aucune population de personnes disponible sur ce compte E-deal."));
    std::vector<EdealPopulation> out;
    for (auto& [_, p] : keyed) out.push_back(std::move(p));
    return out;
}

Result<import::StagedRows> edeal_import(std::string_view url, std::string_view token, std::string_view population_id,
                                        std::string_view population_name, const EdealLimits& limits) {
    auto s = start(url, token, limits);
    if (!s) return fail(s.error());
    // The page size is set on this first address only; later pages are asked at the addresses the
    // service gives.
    auto first = query_url(s->base, "PopulationEntry", "{{[PpePopID,=," + trimmed(population_id) + "]}}",
                           "{PpePerID:PerCivID:Val,PpePerID:PerName,PpePerID:PerFstName,PpePerID:PerMobile,"
                           "PpePerID:PerPhone,PpePerID:PerMail,PpePerID:PerToken,PpeEntID:EntCorpName,PpePerID,PpeEntID}",
                           {{"nb_of_result", std::to_string(limits.pageSize)}});
    if (!first) return fail(first.error());
    // A caller can supply its own wait through `limits.sleep`; without one the thread really
    // sleeps.
    std::function<void(std::chrono::milliseconds)> wait = limits.sleep;
    if (!wait) wait = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    const std::string attempts = std::to_string(limits.attempts);
    auto read = paged_read(s->base, *first, limits, [&](const std::string& u, std::size_t page) -> Result<Json> {
        std::string last;
        // The count starts again for each page. With three attempts, a page that keeps failing is
        // asked three times with two pauses between, and then the whole import fails.
        for (int attempt = 1; attempt <= limits.attempts; ++attempt) {
            auto body = edeal_get(s->client, u, s->token);
            if (body) return std::move(*body);
            if (body.error().permanent)
                return fail(i18n::say("Erreur lors de la récupération des contacts.\n\n{m}", {{"m", body.error().message}}));
            // Logged before the message is moved into `last` on the next step, which leaves the
            // error's own text unspecified.
            options::write_diagnostic_log("E-deal : page " + std::to_string(page) + ", essai " + std::to_string(attempt) +
                                          " sur " + attempts + " échoué : " + body.error().message);
            last = std::move(body.error().message);
            if (attempt < limits.attempts) wait(limits.pause);
        }
        return fail(i18n::say("Erreur lors de la récupération des contacts, après {attempts} essais.\n\n{last}",
                              {{"attempts", attempts}, {"last", last}}));
    });
    if (!read) return fail(read.error());
    options::write_diagnostic_log("E-deal : " + std::to_string(read->results.size()) + " entrée(s) de population lue(s) en " +
                                  std::to_string(read->pages) + " page(s)");

    import::StagedRows staged;
    staged.label = "E-deal (" + trimmed(population_name) + ")";
    staged.headers = {"Téléphone", "Token", "Civilite", "Nom", "Prenom", "Societe", "E-mail"};
    // One set for the whole population, so a number shared by two entries gives one row, that of
    // the entry read first. The Axonaut import starts a new set for each company instead.
    PhoneDedupe taken;
    for (const Json& r : read->results) {
        std::string phone = best_phone({field_text(r, "PpePerID:PerMobile"), field_text(r, "PpePerID:PerPhone")});
        if (!taken.first(phone)) continue;
        // The cells follow the seven headers above. The phone is moved only here, after the
        // duplicate test has read it.
        staged.rows.push_back({std::move(phone), field_text(r, "PpePerID:PerToken"), field_text(r, "PpePerID:PerCivID:Val"),
                               field_text(r, "PpePerID:PerName"), field_text(r, "PpePerID:PerFstName"),
                               field_text(r, "PpeEntID:EntCorpName"), field_text(r, "PpePerID:PerMail")});
    }
    // A population that yields no row is still a success, with headers and no rows.
    return staged;
}

// In credentials.cpp, "token" is this connector's secret and "url" the member it is bound to, so
// these names must match the rule there. A stored token is filled in again only for the same
// trimmed address; for another one it becomes "".
Json edeal_saved_json(const EdealPopulationsArgs& args) {
    return {{"url", trimmed(args.url)}, {"token", trimmed(args.token)}};
}

}  // namespace tolvix::connectors
