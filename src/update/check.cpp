/*
 * Finds out whether a newer release is offered and keeps it for the installation. check builds an
 * Updater from the configuration, asks the endpoints in order for a manifest, compares its version
 * with the running one, and stores the result in the shared UpdateState. The state's mutex is
 * taken just for that last step, so no lock is held during network traffic. Whatever fails on the
 * way returns before the state is touched.
 */
#include "update/check.h"

#include "core/options/options.h"
#include "i18n/i18n.h"
#include "tolapi/http.h"
#include "tolapi/reply_json.h"
#include "update/manifest.h"

namespace tolvix::update {

namespace {

using Json = nlohmann::json;

bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// True when every character is white space; bytes that are not UTF-8 count as text.
bool blank(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length, 0 for a byte that cannot start one. For C2 A0:
        // 0xC2 >> 5 is 6, so two bytes; 0xC2 & 0x1F is 2, and (2 << 6) | 0x20 is 0xA0, the
        // no-break space.
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (!unicode_space(c)) return false;
        i += n;
    }
    return true;
}

std::string cannot_check(std::string_view e) { return i18n::say("Recherche de mise à jour impossible : {e}", {{"e", e}}); }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a value that itself contains `from` is not
    // expanded again and the loop ends.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// The running version inside an address: "+" and control characters escaped.
std::string version_in_url(std::string_view v) {
    std::string out;
    for (unsigned char c : v) {
        // "1.2.0+5" becomes "1.2.0%2B5"; a bare "+" in a query is commonly read as a space.
        if (c == '+' || c < 0x20 || c == 0x7F) {
            static const char* hex = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct Fetched {
    bool noContent = false;
    Json manifest;
};

// Tries the endpoints in order. A failed exchange, a status outside 2xx or an unusable manifest
// moves on to the next one; a malformed address, a 204 or a body that is not JSON settles the
// matter at once.
Result<Fetched> fetch_manifest(const Updater& u) {
    // The latest failure that had a message, reported if no endpoint answers. A status outside 2xx
    // leaves it alone, so an earlier message survives.
    std::optional<std::string> remembered;
    for (const auto& pattern : u.endpoints) {
        std::string address = endpoint_address(pattern, u.runningVersion);
        if (!address.starts_with("https://") && !address.starts_with("http://127.0.0.1") && !address.starts_with("http://localhost"))
            return fail("Invalid update endpoint URL: " + address);
        tolapi::HttpRequest request;
        request.url = address;
        request.headers = {"Accept: application/json"};
        request.maxBody = kManifestBytes;
        auto outcome = tolapi::exchange(u.client, request);
        if (outcome.failure) {
            if (outcome.failure->code == 3 /* CURLE_URL_MALFORMAT */) return fail(outcome.failure->text);
            remembered = outcome.failure->tooLarge ? "error decoding response body: the manifest is larger than " +
                                                         std::to_string(kManifestBytes >> 10) + " KiB"
                                                   : outcome.failure->text;
            continue;
        }
        // 204 is the server's way of saying there is no update: a success with no manifest, which
        // must be tested before the general 2xx path tries to parse an empty body.
        if (outcome.status == 204) return Fetched{true, {}};
        if (outcome.status < 200 || outcome.status > 299) continue;
        auto body = tolapi::read_reply_json(outcome.body);
        if (!body) return fail("error decoding response body: the manifest is not JSON");
        // Read here just to decide whether this endpoint's manifest is usable; the JSON tree is
        // what is returned, and check reads the fields from it again.
        if (auto manifest = read_manifest(*body); !manifest) {
            remembered = manifest.error();
            continue;
        }
        return Fetched{false, std::move(*body)};
    }
    return fail(remembered.value_or("Could not fetch a valid release JSON from the remote"));
}

}  // namespace

nlohmann::ordered_json to_json(const UpdateInfo& info) {
    nlohmann::ordered_json o;
    o["version"] = info.version;
    o["currentVersion"] = info.currentVersion;
    // Absent notes and date are written as null, so the object has the same four keys in each
    // case.
    o["notes"] = info.notes ? nlohmann::ordered_json(*info.notes) : nlohmann::ordered_json(nullptr);
    o["date"] = info.date ? nlohmann::ordered_json(*info.date) : nlohmann::ordered_json(nullptr);
    return o;
}

std::string endpoint_address(std::string_view pattern, std::string_view runningVersion) {
    std::string s(pattern);
    // With version 1.2.0, "/{{target}}/{{arch}}/{{current_version}}" becomes
    // "/linux/x86_64/1.2.0". The loop also replaces braces already percent-encoded, in either
    // letter case.
    const std::pair<std::string_view, std::string> values[] = {
        {"current_version", version_in_url(runningVersion)}, {"target", "linux"}, {"arch", "x86_64"}, {"bundle_type", "archive"}};
    for (const auto& [name, value] : values) {
        replace_all(s, "{{" + std::string(name) + "}}", value);
        replace_all(s, "%7B%7B" + std::string(name) + "%7D%7D", value);
        replace_all(s, "%7b%7b" + std::string(name) + "%7d%7d", value);
    }
    return s;
}

bool updates_configured(const Json& section) {
    // The order matters: operator[] on a const object requires the key to exist, so each contains
    // test must come before the access it protects.
    return section.is_object() && section.contains("pubkey") && section["pubkey"].is_string() &&
           !blank(section["pubkey"].get_ref<const std::string&>()) && section.contains("endpoints") &&
           section["endpoints"].is_array() && !section["endpoints"].empty();
}

Result<Updater> build_updater(const Json& section, std::string_view runningVersion) {
    if (!updates_configured(section)) return fail(i18n::tr_string("Les mises à jour automatiques ne sont pas encore en place pour cette version."));
    Updater u;
    auto key = read_public_key(section["pubkey"].get<std::string>());
    if (!key) return fail(cannot_check(key.error()));
    u.key = *key;
    for (const auto& e : section["endpoints"]) {
        if (!e.is_string()) return fail(cannot_check("the update endpoints must be URLs"));
        u.endpoints.push_back(e.get<std::string>());
    }
    // check dereferences parse_version of this same string without testing it, and relies on this
    // refusal.
    if (!parse_version(runningVersion)) return fail(cannot_check("the running version is not a semantic version"));
    u.runningVersion = std::string(runningVersion);
    u.requireSignedVersion = section.value("requireSignedVersion", false);
    // Taken for its time limit and extra certificate file; the proxy fields it filled from the
    // options are cleared below.
    u.client = tolapi::client_builder(kUpdaterTimeout);
    // Only the manual proxy is the program's to set; otherwise the client keeps its own default behaviour. The
    // user and password travel beside the address, never inside it.
    u.client.proxyUse = tolapi::ClientSettings::ProxyUse::system;
    u.client.proxyUrl.clear();
    u.client.proxyUser.reset();
    u.client.proxyPassword.reset();
    if (auto proxy = options::updater_proxy_url()) {
        u.client.proxyUse = tolapi::ClientSettings::ProxyUse::manual;
        u.client.proxyUrl = proxy->url;
        u.client.proxyUser = proxy->username;
        // A user name without a stored password is paired with an empty one, as
        // client_builder_with_proxy does.
        if (proxy->username) u.client.proxyPassword = proxy->password.value_or("");
    }
    return u;
}

Result<std::optional<UpdateInfo>> check(const Json& section, std::string_view runningVersion, UpdateState& state) {
    auto updater = build_updater(section, runningVersion);
    if (!updater) return fail(updater.error());
    auto fetched = fetch_manifest(*updater);
    if (!fetched) return fail(cannot_check(fetched.error()));

    std::optional<Update> found;
    if (!fetched->noContent) {
        auto manifest = read_manifest(fetched->manifest);
        if (!manifest) return fail(cannot_check(manifest.error()));
        // Strictly above: the same version or an older one finds nothing, and the state is then
        // emptied.
        if (compare(manifest->parsed, *parse_version(updater->runningVersion)) > 0) {
            auto entry = platform_entry(fetched->manifest);
            if (!entry) return fail(cannot_check(entry.error()));
            Update up;
            up.version = manifest->version;
            up.currentVersion = updater->runningVersion;
            if (manifest->notes && !blank(*manifest->notes)) up.notes = manifest->notes;
            up.date = manifest->pubDate;
            up.url = entry->url;
            up.signature = entry->signature;
            // Moved after platform_entry has read the tree and its fields have been copied out.
            up.manifest = std::move(fetched->manifest);
            up.key = updater->key;
            up.requireSignedVersion = updater->requireSignedVersion;
            // install downloads the package with these same settings, proxy and time limit
            // included.
            up.client = updater->client;
            found = std::move(up);
        }
    }
    std::optional<UpdateInfo> info;
    // Copied out before `found` is moved into the state below.
    if (found) info = UpdateInfo{found->version, found->currentVersion, found->notes, found->date};
    {
        std::lock_guard lock(state.mutex);
        // An empty result is stored as well, so an update found by an earlier check does not
        // outlive a check that finds none.
        state.found = std::move(found);
    }
    return info;
}

}  // namespace tolvix::update
