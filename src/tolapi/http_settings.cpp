/*
 * Turns the user's proxy options into the settings an HTTP client is made from, and checks the
 * addresses that receive credentials. Settings start in client_builder_with_proxy, which fills in
 * the proxy and a per-phase time limit; client_builder feeds it the current options and makes the
 * limit a total one. check_https_url looks first at the bare scheme text, then at what libcurl's
 * URL parser makes of the address. The extra certificate file and the time limits are
 * process-wide, so they are read and written under one mutex.
 */
#include "tolapi/http_settings.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "base/strings.h"
#include "i18n/i18n.h"

#ifndef TOLVIX_VERSION
#error "TOLVIX_VERSION comes from the build"
#endif

namespace tolvix::tolapi {

namespace {

#ifdef _WIN32
constexpr std::string_view kPlatformWord = "windows";
#else
constexpr std::string_view kPlatformWord = "linux";
#endif

// Guards both gExtraCa and gLimits. Readers take a copy under it, so a client being set up keeps
// its values even if a test replaces them meanwhile.
std::mutex gTestingMutex;
std::optional<std::string> gExtraCa;
Limits gLimits;

std::optional<std::string> extra_ca() {
    std::lock_guard lock(gTestingMutex);
    return gExtraCa;
}

std::string lower(std::string s) {
    // The unsigned char parameter keeps bytes above 0x7F from reaching std::tolower as negative
    // values, which would be undefined behaviour.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

const std::string& user_agent() {
    static const std::string text =
        "Tolvix/" TOLVIX_VERSION " (" + std::string(kPlatformWord) + "; Desktop/" TOLVIX_VERSION ")";
    return text;
}

std::optional<std::string> proxy_url(const options::Proxy& proxy) { return options::proxy_url(proxy); }
std::optional<std::string> proxy_password() { return options::proxy_password(); }
bool has_proxy_password() { return options::has_proxy_password(); }

ClientSettings client_builder_with_proxy(const options::Proxy& proxy, std::chrono::milliseconds timeout) {
    ClientSettings s;
    s.timeout = timeout;
    s.limit = ClientSettings::Limit::per_phase;
    s.extraCaFile = extra_ca();
    // A mode other than "direct" or "manual" keeps ProxyUse::system, the default of
    // ClientSettings.
    if (proxy.mode == "direct") {
        s.proxyUse = ClientSettings::ProxyUse::direct;
    } else if (proxy.mode == "manual") {
        // A proxy address that does not form leaves the default behaviour in place.
        if (auto url = tolapi::proxy_url(proxy)) {
            s.proxyUse = ClientSettings::ProxyUse::manual;
            s.proxyUrl = *url;
            if (proxy.auth && !proxy.username.empty()) {
                s.proxyUser = proxy.username;
                // With no stored password the user name still goes with an empty one, so the two
                // fields are set together or not at all.
                s.proxyPassword = tolapi::proxy_password().value_or("");
            }
        }
    }
    return s;
}

ClientSettings client_builder(std::chrono::milliseconds timeout) {
    ClientSettings s = client_builder_with_proxy(options::current().proxy, timeout);
    s.limit = ClientSettings::Limit::total;
    return s;
}

namespace {

// The scheme as RFC 3986 writes it (a letter, then letters, digits, "+", "-" or "."), in lower case; empty when
// the text does not start with one.
std::string scheme_of(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return {};
    for (char c : text.substr(0, colon))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    return lower(std::string(text.substr(0, colon)));
}

}  // namespace

Result<CheckedUrl> check_https_url(std::string_view raw, std::string_view what) {
    std::string text(base::trim_ascii(raw));
    auto not_https = [&] {
        return fail(i18n::say("L'adresse {what} doit commencer par https:// (elle reçoit vos identifiants).", {{"what", what}}));
    };
    // Any other scheme is refused by the rule itself, whether or not the parser can read the rest (file:, mailto:).
    if (auto scheme = scheme_of(text); !scheme.empty() && scheme != "https" && scheme != "http") return not_https();
    CURLU* url = curl_url();
    if (!url) return fail(i18n::say("Adresse {what} invalide : {raw}", {{"what", what}, {"raw", raw}}));
    CheckedUrl out;
    bool parsed = curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    if (parsed) {
        char* full = nullptr;
        char* scheme = nullptr;
        char* host = nullptr;
        // The chain stops at the first part that cannot be read; the pointers after it stay null,
        // which curl_free accepts. The strings belong to libcurl, so they are copied into `out`
        // before being freed.
        parsed = curl_url_get(url, CURLUPART_URL, &full, 0) == CURLUE_OK &&
                 curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                 curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK;
        if (parsed) {
            out.url = full;
            out.scheme = lower(scheme);
            out.host = lower(host);
        }
        curl_free(full);
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(url);
    if (!parsed || out.host.empty()) return fail(i18n::say("Adresse {what} invalide : {raw}", {{"what", what}, {"raw", raw}}));
    if (out.scheme == "https") return out;
    // The whole host is compared, after lower-casing, so "LOCALHOST" passes and
    // "localhost.example" does not.
    if (out.scheme == "http" && (out.host == "localhost" || out.host == "127.0.0.1" || out.host == "[::1]")) return out;
    return not_https();
}

Limits limits() {
    std::lock_guard lock(gTestingMutex);
    return gLimits;
}

namespace testing {

void set_extra_ca_file(std::optional<std::string> path) {
    std::lock_guard lock(gTestingMutex);
    gExtraCa = std::move(path);
}

void set_limits(Limits limits) {
    std::lock_guard lock(gTestingMutex);
    gLimits = limits;
}

}  // namespace testing

}  // namespace tolvix::tolapi
