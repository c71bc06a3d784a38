/*
 * Carries one page request to a document operation and its answer back. doc_call reads the
 * arguments, bundles settings and callbacks over the application's state into a BridgeParts, and
 * posts a job to the blocking queue. That job calls doc_call_run, which finds the folder once and
 * then calls run_once, a second time only when the operation's error is exactly the session
 * marker. Each run builds a fresh api::DocCall, adds address and token when the operation needs
 * them, and turns exceptions from the operation into failed results.
 */
#include "lib/doc_call.h"

#include <exception>

#include "auth/session.h"
#include "ops/front.h"
#include "ops/commands/needs_api.h"
#include "ops/router.h"
#include "platform/folders.h"
#include "shell/build_settings.h"
#include "tolapi/http_settings.h"
#include "update/check.h"

namespace tolvix::lib {

namespace {

// The literal is split because a hex escape takes every hex digit that follows: written in one
// piece, "\x01a" would be read as the single character 0x1a. The whole text is compared, so it
// must match what the operations return byte for byte.
constexpr std::string_view kSessionMarker = "\x01" "auth-retry";

Result<std::filesystem::path> app_folder() {
    auto folder = platform::config_dir();
    if (!folder) return fail(i18n::say("Dossier de l'application introuvable : {e}", {{"e", folder.error()}}));
    return folder;
}

// The page names the service with every call; the token goes only to the address this build talks to.
Result<std::string> checked_service_address(const DocRequest& request, const BridgeParts& parts) {
    const std::string what(i18n::tr("de l'API"));
    // A page that names no address gets the configured one.
    if (!request.apiUrl) return parts.service_url;
    auto checked = tolapi::check_https_url(*request.apiUrl, what);
    if (!checked) return fail(checked.error());
    for (const std::string& known : parts.page_urls) {
        auto own = tolapi::check_https_url(known, what);
        // Both sides go through the same check before they are compared, and a known name that
        // fails it is skipped. The result is service_url, not the page's text: when the page gives
        // the build's address while the command line has set another, the call goes to the command
        // line's.
        if (own && own->url == checked->url) return parts.service_url;
    }
    return fail(i18n::say("Adresse {what} invalide : {raw}", {{"what", what}, {"raw", *request.apiUrl}}));
}

// The account key the page gives the blocklists: the technical id and the host of the address it calls.
std::optional<std::string> account_key(const DocRequest& request, const BridgeParts& parts) {
    // The callback may be empty, and it may return none when signed out; both leave the operation
    // without an account key.
    if (!parts.signed_in_id) return std::nullopt;
    auto id = parts.signed_in_id();
    if (!id) return std::nullopt;
    std::string_view url = request.apiUrl ? std::string_view(*request.apiUrl) : std::string_view(parts.service_url);
    std::string host;
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
        host = std::string(url.substr(0, url.find_first_of("/?#")));
        if (auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
        for (char& c : host)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (host.ends_with(":443") && url.starts_with("https")) host.resize(host.size() - 4);
    }
    // An address without "://" leaves the host empty, so the key becomes the id followed by
    // "@api".
    return *id + "@" + (host.empty() ? "api" : host);
}

// One attempt at the operation. The arguments come separately by value because the operation
// consumes them, while the request stays untouched for a possible second attempt.
api::OpResult run_once(const store::DocState& doc, const DocRequest& request, api::Json args, const BridgeParts& parts,
                       const std::filesystem::path& folder, bool needs_api, bool force) {
    api::DocCall call;
    call.doc = doc;
    call.work_folder = folder / "work";
    call.recents_file = folder / "recents.json";
    call.account = account_key(request, parts);
    call.addresses_in_use = parts.addresses_in_use;
    call.addresses_unused = parts.addresses_unused;
    if (needs_api) {
        // The address is checked before the token is asked for, so a refused address costs no
        // token refresh and never meets a token.
        auto address = checked_service_address(request, parts);
        if (!address) return fail(address.error());
        auto token = parts.access_token(force);
        if (!token) return fail(token.error());
        call.api = tolapi::ApiContext{std::move(*address), std::move(*token)};
    }
    // The caller still has to answer the page, so no exception from the operation may get past
    // this point. The resulting message differs from the session marker and therefore causes no
    // second run.
    try {
        return parts.run_operation(call, request.cmd, std::move(args));
    } catch (const std::exception& e) {
        return fail(i18n::say("Erreur interne : {e}", {{"e", e.what()}}));
    } catch (...) {
        return fail(i18n::say("Erreur interne : {e}", {{"e", "exception inconnue"}}));
    }
}

// The update manifest the build names, as the page names it.
std::string builds_manifest() { return std::string("https://") + shell::kUpdateHost + "/desktop/tolvix/latest.json"; }

}  // namespace

std::string service_base_url(const Application& app) { return app.serviceUrl.value_or(shell::kServiceUrl); }

std::vector<std::pair<std::string, std::string>> addresses_in_use(const Application& app) {
    // Every pair starts as a candidate, and those whose two sides are equal are removed at the
    // end.
    std::vector<std::pair<std::string, std::string>> moved = {{shell::kServiceUrl, service_base_url(app)},
                                                              {shell::kIssuerUrl, app.signIn.issuerUrl}};
    // The manifest the build's updater reads, and the first one this run's updater asks for.
    const auto& endpoints = app.updaterSection.is_object() ? app.updaterSection.value("endpoints", nlohmann::json())
                                                           : nlohmann::json();
    // A missing section or key leaves a null here, and an empty list or a first entry that is not
    // text adds no pair either.
    if (endpoints.is_array() && !endpoints.empty() && endpoints[0].is_string())
        moved.emplace_back(builds_manifest(), update::endpoint_address(endpoints[0].get<std::string>(), app.version));
    // The comparison is on the exact text: without a command-line service address both sides of
    // the first pair are the same string and it goes.
    std::erase_if(moved, [](const auto& pair) { return pair.first == pair.second; });
    return moved;
}

std::vector<std::string> addresses_unused(const Application& app) {
    // The update check answers without contacting anything then.
    if (update::updates_configured(app.updaterSection)) return {};
    return {builds_manifest()};
}

api::OpResult doc_call_run(const store::DocState& doc, DocRequest request, const BridgeParts& parts) {
    auto folder = app_folder();
    if (!folder) return fail(folder.error());
    const bool needs_api = commands::needs_api(request.cmd);
    for (bool retry = false;; retry = true) {
        // Only a call to the service may run twice, so only its first run needs its own copy of the arguments.
        api::Json args = needs_api && !retry ? request.args : std::move(request.args);
        api::OpResult result = run_once(doc, request, std::move(args), parts, *folder, needs_api, retry);
        // Success and ordinary failures leave on the first pass. The marker on that pass leads to
        // a second one, where retry is true and run_once passes it on as force.
        if (result || result.error() != kSessionMarker) return result;
        // The second marker ends the loop with a readable message, so the marker itself never
        // reaches the page.
        if (retry) return fail(i18n::say("Votre session a expiré : reconnectez-vous."));
    }
}

void doc_call(Application& app, shell::Call call) {
    auto cmd = shell::arg_text(call, "cmd");
    if (!cmd) return call.reply.reject(cmd.error());
    auto apiUrl = shell::arg_optional_text(call, "apiUrl");
    if (!apiUrl) return call.reply.reject(apiUrl.error());
    // Moved, never copied: copying a tree walks it recursively.
    auto args = call.args.find("args");
    // Absent arguments become a JSON null. The iterator points into call.args, so the tree is
    // moved out while call is still alive.
    DocRequest request{std::move(*cmd), args != call.args.end() ? std::move(*args) : api::Json(nullptr),
                       std::move(*apiUrl)};
    // The callbacks hold a reference to the application, which must outlive the queued job; the
    // addresses are copied now.
    BridgeParts parts{
        .access_token = [&app](bool force) { return auth::access_token(app.authState, force); },
        .run_operation = [](api::DocCall& c, std::string_view name, api::Json args) {
            return api::run_operation(c, name, std::move(args));
        },
        .service_url = service_base_url(app),
        .page_urls = {service_base_url(app), shell::kServiceUrl},
        .addresses_in_use = addresses_in_use(app),
        .addresses_unused = addresses_unused(app),
        .signed_in_id = [&app] { return auth::signed_in_id(app.authState); },
    };
    // The whole request runs on a blocking worker, so that no task thread waits for an operation.
    app.blocking.post([&app, request = std::move(request), parts = std::move(parts), reply = call.reply]() mutable {
        // The reply was copied into the job because call ends with doc_call, usually before this
        // line runs.
        reply.answer(doc_call_run(app.docState, std::move(request), parts));
    });
}

}  // namespace tolvix::lib
