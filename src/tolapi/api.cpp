/*
 * Runs the API calls through one function, attempt, which builds the request, hands it to
 * exchange, turns the outcome into JSON or a message and logs the result. The public calls first
 * ask client for settings and a token, so a context without a token fails before a request is
 * made. post_send alone uses the process-wide refresh hook, kept under a mutex, to renew the token
 * before the first try and after a refused one. The other calls hand AUTH_RETRY back to their
 * caller as it is.
 */
#include "tolapi/api.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "core/options/diagnostic_log.h"
#include "core/options/options.h"
#include "i18n/i18n.h"
#include "tolapi/http.h"

namespace tolvix::tolapi {

using nlohmann::json;

namespace {

std::mutex gHookMutex;
bool gHookInstalled = false;
// Shared ownership keeps a hook alive for a post_send that is still using it when
// replace_refresh_hook puts another in its place.
std::shared_ptr<const RefreshHook> gHook;

// Takes a copy of the pointer under the lock and lets go of the lock, so the hook itself runs
// unlocked and a slow refresh holds up no other user of the mutex.
std::shared_ptr<const RefreshHook> hook() {
    std::lock_guard lock(gHookMutex);
    return gHook;
}

// The base loses all its trailing slashes and the path is appended unchanged, so the path must
// bring its own: a base ending in "/v1/" with "/lists" ends in "/v1/lists".
std::string url_of(const ApiContext& context, std::string_view path, const Query& query) {
    std::string url = context.baseUrl;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += path;
    if (!query.empty()) url += "?" + form_pairs(query);
    return url;
}

struct Attempt {
    Result<json> result;
    std::optional<std::string> header;
    // True when the service may have acted on the request, which a caller needs to know before
    // sending it again.
    bool maybeSent = false;
};

Attempt attempt(const Client& c, std::string_view method, const ApiContext& context, std::string_view path,
                const Query& query, std::optional<std::string> body, std::string_view headerName = {},
                const BodySink* sink = nullptr, std::size_t maxBody = kApiReplyBytes,
                KeptConnection* kept = nullptr) {
    auto start = std::chrono::steady_clock::now();
    HttpRequest request;
    request.method = std::string(method);
    request.url = url_of(context, path, query);
    request.bearer = c.token;
    if (body) {
        request.body = std::move(body);
        request.headers.push_back("Content-Type: application/json");
    }
    if (sink) request.bodySink = *sink;
    request.maxBody = maxBody;
    HttpOutcome outcome = exchange(c.settings, request, kept);
    Attempt a{json(nullptr), std::nullopt, false};
    if (outcome.failure && outcome.failure->code == CURLE_FAILED_INIT) {
        // libcurl could not even make its handle: nothing was sent and nothing is logged.
        a.result = fail(i18n::say("Client HTTP indisponible : {e}", {{"e", outcome.failure->text}}));
        return a;
    }
    if (!headerName.empty() && !outcome.failure) {
        if (auto v = outcome.header(headerName)) {
            // A value with a byte other than a tab or printable ASCII is dropped whole and
            // reported as absent; the call itself does not fail for it.
            bool visible = true;
            for (unsigned char ch : *v)
                if (!(ch == '\t' || (ch >= 0x20 && ch <= 0x7e))) visible = false;
            if (visible) a.header = *v;
        }
    }
    // Before the headers are complete, only the transfer can tell whether the request went out.
    // After that the status decides, even if the body then breaks off: a 200 or a 504 gives true,
    // a 429 or a 503 false.
    if (outcome.failure && !outcome.headersDone)
        a.maybeSent = outcome.failure->requestSent;
    else
        a.maybeSent = (outcome.status >= 200 && outcome.status <= 299) || (outcome.status >= 500 && outcome.status != 503);
    // A sink that stops the reply shows up as a failure with sinkStopped set, and has to be told
    // apart from a broken transfer. A refusal goes to map_api_error even with a sink, so its
    // message is still read.
    if (sink && (!outcome.failure || outcome.failure->sinkStopped) && outcome.status >= 200 && outcome.status <= 299) {
        a.result = json(nullptr);
    } else {
        a.result = map_api_error(outcome, path);
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // AUTH_RETRY is a marker for the calling code, so the log shows "401" in its place. The line
    // names the path without its query.
    std::string said = a.result ? "OK" : a.result.error() == AUTH_RETRY ? "401" : "erreur : " + a.result.error();
    options::write_diagnostic_log("API " + std::string(method) + " " + std::string(path) + " : " + said + " (" +
                                  std::to_string(ms) + " ms)");
    return a;
}

// The body is written once the client is made, from the tree or as it was given.
Result<json> one(std::string_view method, const ApiContext& context, std::string_view path, const Query& query,
                 const json* body, std::optional<std::string> text = std::nullopt) {
    auto c = client(context);
    if (!c) return std::unexpected(c.error());
    // A tree takes the place of the text. With neither, the text stays none and attempt sends no
    // body and no Content-Type.
    if (body) text = body->dump();
    return attempt(*c, method, context, path, query, std::move(text)).result;
}

}  // namespace

Result<Client> client(const ApiContext& context) {
    if (!context.accessToken)
        return fail(i18n::say("Mode démo : pas de connexion à l'API Tolvix. Connectez-vous avec votre compte Dravem."));
    // libcurl makes its handle per request: a failure to make one is that request's "Client HTTP indisponible".
    return Client{client_builder_with_proxy(options::current().proxy, limits().api), *context.accessToken};
}

Result<json> get(const ApiContext& context, std::string_view path, const Query& query) {
    return one("GET", context, path, query, nullptr);
}

// A missing or dropped header does not fail the call: the JSON comes back with none beside it, so
// the caller must test the second member.
Result<std::pair<json, std::optional<std::string>>> get_with_header(const ApiContext& context, std::string_view path,
                                                                    const Query& query, std::string_view header) {
    auto c = client(context);
    if (!c) return std::unexpected(c.error());
    Attempt a = attempt(*c, "GET", context, path, query, std::nullopt, header);
    if (!a.result) return std::unexpected(a.result.error());
    return std::pair{std::move(*a.result), std::move(a.header)};
}

Result<std::optional<std::string>> get_streamed_with_header(const ApiContext& context, std::string_view path,
                                                            const Query& query, std::string_view header,
                                                            const BodySink& sink, std::size_t maxBody) {
    auto c = client(context);
    if (!c) return std::unexpected(c.error());
    Attempt a = attempt(*c, "GET", context, path, query, std::nullopt, header, &sink, maxBody);
    if (!a.result) return std::unexpected(a.result.error());
    return std::move(a.header);
}

Result<json> post(const ApiContext& context, std::string_view path, const Query& query) {
    return one("POST", context, path, query, nullptr);
}

Result<json> post_json(const ApiContext& context, std::string_view path, const json& body) {
    return one("POST", context, path, {}, &body);
}

Result<json> post_json_text(const ApiContext& context, std::string_view path, std::string body) {
    return one("POST", context, path, {}, nullptr, std::move(body));
}

Result<void> post_json_text_unread(const ApiContext& context, std::string_view path, std::string body) {
    auto c = client(context);
    if (!c) return std::unexpected(c.error());
    // Having a sink makes attempt skip the JSON reading of a 2xx reply, so a successful reply that
    // is not JSON still counts as success here.
    static const BodySink let_go = [](std::string_view) { return true; };
    auto a = attempt(*c, "POST", context, path, {}, std::move(body), {}, &let_go);
    if (!a.result) return std::unexpected(a.result.error());
    return {};
}

Result<json> del(const ApiContext& context, std::string_view path, const Query& query) {
    return one("DELETE", context, path, query, nullptr);
}

Result<json> delete_json(const ApiContext& context, std::string_view path, const Query& query, const json& body) {
    return one("DELETE", context, path, query, &body);
}

std::expected<json, SendFailure> post_send(const ApiContext& context, std::string_view path, const json& body,
                                           KeptConnection* kept) {
    auto c = client(context);
    if (!c) return std::unexpected(SendFailure{c.error(), false});
    auto refresh = hook();
    if (refresh) {
        // Without force the hook may answer none; the token from the context is then used for the
        // first round.
        if (auto fresh = (*refresh)(false)) c->token = *fresh;
    }
    // Written once, before the loop, so that both rounds send the same bytes.
    const std::string text = body.dump();
    for (int round = 0;; ++round) {
        Attempt a = attempt(*c, "POST", context, path, {}, text, {}, nullptr, kApiReplyBytes, kept);
        if (a.result) return std::move(*a.result);
        // Only a refused token leads to a second round. Another failure, such as a 500 or a lost
        // reply, ends the send at once, because the service may already have acted and a repeat
        // could send twice.
        if (a.result.error() != AUTH_RETRY || round == 1) return std::unexpected(SendFailure{a.result.error(), a.maybeSent});
        // false agrees with what attempt works out for a 401: the request was refused, not carried
        // out.
        if (!refresh) return std::unexpected(SendFailure{a.result.error(), false});
        auto fresh = (*refresh)(true);
        if (!fresh) return std::unexpected(SendFailure{a.result.error(), false});
        c->token = *fresh;
    }
}

void install_refresh_hook(RefreshHook hook) {
    std::lock_guard lock(gHookMutex);
    // The first hook stays. The flag decides, not the pointer, so after replace_refresh_hook has
    // removed the hook a later install still does nothing.
    if (gHookInstalled) return;
    gHookInstalled = true;
    gHook = std::make_shared<const RefreshHook>(std::move(hook));
}

namespace testing {

void replace_refresh_hook(RefreshHook hook) {
    std::lock_guard lock(gHookMutex);
    gHookInstalled = true;
    // post_send tests the pointer and not the function in it, so an empty function has to become a
    // null pointer to count as no hook.
    gHook = hook ? std::make_shared<const RefreshHook>(std::move(hook)) : nullptr;
}

}  // namespace testing

}  // namespace tolvix::tolapi
