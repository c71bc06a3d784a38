/*
 * Converts the sign-in records from and to JSON, refusing input whose members are missing or of
 * the wrong type. Text is parsed by parse_strict first; a reader then takes the members one at a
 * time and returns at the first error, so a caller gets either a complete record or one message.
 * The writers produce the form that read_stored_session accepts back. profile_from_claims fills
 * the same profile from ID-token claims, under looser rules for optional members. No state is kept
 * between calls.
 */
#include "auth/records.h"

#include <set>
#include <vector>

#include "i18n/i18n.h"
#include "tolapi/reply_json.h"

namespace tolvix::auth {

using nlohmann::json;

namespace {

// Has three outcomes: an error for a wrong type, a success holding an empty optional for an absent
// or null member, and a success holding the text. Callers test the Result first and then store
// `*result`, which is itself still optional.
Result<std::optional<std::string>> optional_text(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return fail(std::string("invalid type for `") + key + "`: expected a string or null");
    return std::optional<std::string>(it->get<std::string>());
}

// Null is a wrong type here, not a missing field. An empty string is accepted.
Result<std::string> required_text(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) return fail(std::string("missing field `") + key + "`");
    if (!it->is_string()) return fail(std::string("invalid type for `") + key + "`: expected a string");
    return it->get<std::string>();
}

}  // namespace

Result<json> parse_strict(std::string_view text) { return tolapi::read_reply_json(text, {.uniqueKeys = true}); }

// "host/path//" gives "host/path", and a string made of slashes alone gives an empty one. Endpoint
// paths are appended to this form and stored issuers are kept in it, so a value compared with a
// stored issuer must pass through here too, or a trailing slash would make equal issuers differ.
std::string issuer_base(std::string_view issuerUrl) {
    while (!issuerUrl.empty() && issuerUrl.back() == '/') issuerUrl.remove_suffix(1);
    return std::string(issuerUrl);
}

Result<OAuthConfig> read_config(const json& v) {
    if (!v.is_object()) return fail("invalid type: expected struct OAuthConfig");
    OAuthConfig c;
    auto issuer = required_text(v, "issuerUrl");
    if (!issuer) return std::unexpected(issuer.error());
    auto client = required_text(v, "clientId");
    if (!client) return std::unexpected(client.error());
    auto port = v.find("redirectPort");
    if (port == v.end()) return fail("missing field `redirectPort`");
    // A number written as 8080.0 is a float to the parser and is refused, as is the string "8080".
    if (!port->is_number_integer()) return fail("invalid type for `redirectPort`: expected u16");
    auto n = port->get<std::int64_t>();
    // The two integer kinds are compared separately because an unsigned value beyond the signed
    // range wraps when read into n: 18446744073709551615 would show up as -1. Unsigned values are
    // therefore compared as uint64, where 70000 also fails, and negative ones are caught by the
    // signed branch.
    if (port->is_number_unsigned() ? port->get<std::uint64_t>() > 65535 : (n < 0 || n > 65535))
        return fail("invalid value for `redirectPort`: expected u16");
    c.issuerUrl = *issuer;
    c.clientId = *client;
    c.redirectPort = static_cast<std::uint16_t>(n);
    return c;
}

Result<TokenResponse> read_token_response(std::string_view text) {
    auto parsed = parse_strict(text);
    if (!parsed) return std::unexpected(parsed.error());
    const json& v = *parsed;
    if (!v.is_object()) return fail("invalid type: expected struct TokenResponse");
    TokenResponse r;
    auto access = required_text(v, "access_token");
    if (!access) return std::unexpected(access.error());
    r.access_token = *access;
    auto refresh = optional_text(v, "refresh_token");
    if (!refresh) return std::unexpected(refresh.error());
    r.refresh_token = *refresh;
    auto id = optional_text(v, "id_token");
    if (!id) return std::unexpected(id.error());
    r.id_token = *id;
    if (auto e = v.find("expires_in"); e != v.end() && !e->is_null()) {
        // The parser stores non-negative integers as unsigned; the second test also admits a
        // signed value that is not negative. Both -1 and 3600.0 are refused, while null or an
        // absent member leaves expires_in empty, for which expiry_of supplies a default lifetime.
        if (!e->is_number_unsigned() && !(e->is_number_integer() && e->get<std::int64_t>() >= 0))
            return fail("invalid type for `expires_in`: expected u64");
        r.expires_in = e->get<std::uint64_t>();
    }
    return r;
}

Result<UserProfile> read_profile(const json& v) {
    UserProfile p;
    if (v.is_array()) {
        // The positional form follows the declaration order of the struct. It is rebuilt as an
        // object and read again so that both forms pass the same checks, and the recursion ends
        // after that one step. An empty optional field must hold its place as null, since seven
        // elements are refused.
        if (v.size() != 8) return fail("invalid length: expected struct UserProfile with 8 elements");
        json o = {{"userUuid", v[0]}, {"email", v[1]}, {"technicalId", v[2]}, {"onBehalfOf", v[3]},
                  {"accountName", v[4]}, {"isAdmin", v[5]}, {"timezone", v[6]}, {"locale", v[7]}};
        return read_profile(o);
    }
    if (!v.is_object()) return fail("invalid type: expected struct UserProfile");
    auto uuid = required_text(v, "userUuid");
    if (!uuid) return std::unexpected(uuid.error());
    auto email = required_text(v, "email");
    if (!email) return std::unexpected(email.error());
    auto technical = required_text(v, "technicalId");
    if (!technical) return std::unexpected(technical.error());
    auto admin = v.find("isAdmin");
    if (admin == v.end()) return fail("missing field `isAdmin`");
    if (!admin->is_boolean()) return fail("invalid type for `isAdmin`: expected a boolean");
    p.userUuid = *uuid;
    p.email = *email;
    p.technicalId = *technical;
    p.isAdmin = admin->get<bool>();
    // Each optional key is paired with the address of its field, so one loop body serves all four.
    // A wrong type in one of them fails the whole profile.
    for (auto [key, field] : {std::pair{"onBehalfOf", &p.onBehalfOf}, std::pair{"accountName", &p.accountName},
                              std::pair{"timezone", &p.timezone}, std::pair{"locale", &p.locale}}) {
        auto value = optional_text(v, key);
        if (!value) return std::unexpected(value.error());
        *field = *value;
    }
    return p;
}

Result<StoredSession> read_stored_session(std::string_view text) {
    auto parsed = parse_strict(text);
    if (!parsed) return std::unexpected(parsed.error());
    const json& v = *parsed;
    if (!v.is_object()) return fail("invalid type: expected struct StoredSession");
    StoredSession s;
    auto refresh = optional_text(v, "refreshToken");
    if (!refresh) return std::unexpected(refresh.error());
    s.refreshToken = *refresh;
    // A session without a profile is valid, but a malformed profile fails the whole record, which
    // load_session then reports as no session.
    if (auto p = v.find("profile"); p != v.end() && !p->is_null()) {
        auto profile = read_profile(*p);
        if (!profile) return std::unexpected(profile.error());
        s.profile = *profile;
    }
    auto issuer = optional_text(v, "issuer");
    if (!issuer) return std::unexpected(issuer.error());
    s.issuer = *issuer;
    return s;
}

// ordered_json keeps insertion order, so the order of the assignments below is the order of the
// output.
nlohmann::ordered_json to_json(const UserProfile& p) {
    auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); };
    nlohmann::ordered_json o;
    o["userUuid"] = p.userUuid;
    o["email"] = p.email;
    o["technicalId"] = p.technicalId;
    o["onBehalfOf"] = opt(p.onBehalfOf);
    o["accountName"] = opt(p.accountName);
    o["isAdmin"] = p.isAdmin;
    o["timezone"] = opt(p.timezone);
    o["locale"] = opt(p.locale);
    return o;
}

std::string to_text(const StoredSession& s) {
    nlohmann::ordered_json o;
    o["refreshToken"] = s.refreshToken ? nlohmann::ordered_json(*s.refreshToken) : nlohmann::ordered_json(nullptr);
    o["profile"] = s.profile ? to_json(*s.profile) : nlohmann::ordered_json(nullptr);
    // An absent issuer is left out instead of being written as null; optional_text reads both
    // forms as empty.
    if (s.issuer) o["issuer"] = *s.issuer;
    return o.dump();
}

Result<UserProfile> profile_from_claims(const json& c) {
    // A claim of the wrong type counts as absent, where optional_text would report an error. A
    // numeric locale just leaves the field empty, and a numeric email ends in the missing-email
    // message.
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = c.find(key);
        if (it == c.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    if (!c.is_object() || !text("user_uuid")) return fail(i18n::say("Identité SSO incomplète : user_uuid manquant."));
    if (!text("email")) return fail(i18n::say("Identité SSO incomplète : email manquant."));
    if (!text("technical_id"))
        return fail(i18n::say("Aucun compte Dravem n'est associé à votre profil. Contactez le support."));
    UserProfile p;
    p.userUuid = *text("user_uuid");
    p.email = *text("email");
    p.technicalId = *text("technical_id");
    if (auto b = c.find("on_behalf_of"); b != c.end() && b->is_object()) {
        auto name = b->find("name");
        // "company" is consulted only when "name" is absent. With a null "name" and a "company" of
        // "X", the null is taken, fails the string test and leaves onBehalfOf empty.
        auto taken = name != b->end() ? name : b->find("company");
        if (taken != b->end() && taken->is_string()) p.onBehalfOf = taken->get<std::string>();
    }
    p.accountName = text("account_name");
    if (auto a = c.find("is_admin"); a != c.end() && a->is_boolean()) p.isAdmin = a->get<bool>();
    p.timezone = text("zoneinfo");
    p.locale = text("locale");
    return p;
}

}  // namespace tolvix::auth
