/*
 * Runs an HTTP sign-in server that plays the authorization code flow with PKCE. "/authorize"
 * redirects with a fresh code, "/token" trades the code or a refresh token for new tokens, and the
 * key route publishes the public keys that check the id tokens. Setters change or replace the
 * replies, even while the server runs: mutex_ guards what they share with the request handlers.
 * SigningKey, sign_hs256 and break_signature also let a test make tokens of its own, good or
 * spoiled.
 */
#include "fake_account.h"

#include <httplib.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <stdexcept>

#include "auth/browser_login.h"
#include "auth/jwt.h"
#include "tolapi/http.h"

namespace tolvix::fakes {

using nlohmann::json;

namespace {

// OpenSSL allocates the number here, so it must be freed. The bytes are big-endian without leading
// zeros, which is why the EC coordinates go through padded.
std::string bn_param(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw std::runtime_error("key parameter missing");
    std::string bytes(static_cast<size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(bn);
    return bytes;
}

// A P-256 coordinate must fill 32 bytes in a JWK; one that starts with a zero byte comes out of
// bn_param with 31 and gets the zero back.
std::string padded(std::string bytes, size_t size) {
    if (bytes.size() < size) bytes.insert(0, size - bytes.size(), '\0');
    return bytes;
}


std::int64_t now_s() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string random_text() { return auth::random_token(18); }

}  // namespace

SigningKey SigningKey::rsa(std::optional<std::string> kid) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key) throw std::runtime_error("RSA key generation failed");
    return SigningKey(key, std::move(kid), false);
}

SigningKey SigningKey::ec(std::optional<std::string> kid) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) throw std::runtime_error("EC key generation failed");
    return SigningKey(key, std::move(kid), true);
}

// Leaves the source's key_ null, so that its destructor frees nothing; EVP_PKEY_free accepts null.
SigningKey::SigningKey(SigningKey&& o) noexcept : key_(std::exchange(o.key_, nullptr)), kid_(std::move(o.kid_)), ec_(o.ec_) {}

SigningKey::~SigningKey() { EVP_PKEY_free(key_); }

json SigningKey::jwk() const {
    json k;
    if (ec_) {
        k = {{"kty", "EC"}, {"crv", "P-256"}, {"use", "sig"}, {"alg", "ES256"},
             {"x", auth::base64url_encode(padded(bn_param(key_, OSSL_PKEY_PARAM_EC_PUB_X), 32))},
             {"y", auth::base64url_encode(padded(bn_param(key_, OSSL_PKEY_PARAM_EC_PUB_Y), 32))}};
    } else {
        k = {{"kty", "RSA"}, {"use", "sig"}, {"alg", "RS256"},
             {"n", auth::base64url_encode(bn_param(key_, OSSL_PKEY_PARAM_RSA_N))},
             {"e", auth::base64url_encode(bn_param(key_, OSSL_PKEY_PARAM_RSA_E))}};
    }
    if (kid_) k["kid"] = *kid_;
    return k;
}

// Before extraHeader is merged, kid is headerKid if given, else the key's own, else absent;
// withKid false leaves it out in any case.
std::string SigningKey::sign(const json& claims, std::optional<std::string> headerKid, bool withKid,
                             const json& extraHeader) const {
    json header = {{"alg", ec_ ? "ES256" : "RS256"}, {"typ", "JWT"}};
    if (withKid) {
        if (headerKid)
            header["kid"] = *headerKid;
        else if (kid_)
            header["kid"] = *kid_;
    }
    // Merged last, so it can override alg, typ and kid; the signature is still made with the real
    // key.
    header.update(extraHeader);
    std::string input = auth::base64url_encode(header.dump()) + "." + auth::base64url_encode(claims.dump());
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t size = 0;
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key_);
    // The first call only asks for the largest size; the second signs and sets the real one, which
    // can be smaller for EC, hence the resize.
    EVP_DigestSign(md, nullptr, &size, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::string sig(size, '\0');
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &size,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    sig.resize(size);
    EVP_MD_CTX_free(md);
    if (ec_) {
        // JWS wants r and s side by side, not DER.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(sig.data());
        ECDSA_SIG* der = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
        std::string raw(64, '\0');
        // r and s are padded to 32 bytes each, as a shorter one would shift the halves. They
        // belong to der, so they are copied before it is freed.
        BN_bn2binpad(ECDSA_SIG_get0_r(der), reinterpret_cast<unsigned char*>(raw.data()), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(der), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
        ECDSA_SIG_free(der);
        sig = raw;
    }
    return input + "." + auth::base64url_encode(sig);
}

std::string sign_hs256(const json& claims, const std::string& secret) {
    json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    std::string input = auth::base64url_encode(header.dump()) + "." + auth::base64url_encode(claims.dump());
    unsigned char mac[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(input.data()),
         input.size(), mac, &len);
    return input + "." + auth::base64url_encode(std::string_view(reinterpret_cast<char*>(mac), len));
}

// Changes the fifth character of the signature. An inner character surely alters the decoded
// bytes, whereas the last one of a 64-byte or 256-byte signature carries unused bits. The token
// needs a dot and at least five characters after it.
std::string break_signature(std::string token) {
    auto dot = token.rfind('.');
    char& c = token[dot + 5];
    c = c == 'A' ? 'B' : 'A';
    return token;
}

// The sink refers to the service, which must outlive the account that calls it.
AccessTokenSink accepted_by(FakeService& service) {
    return [&service](const std::string& token) { service.accept_token(token); };
}

// The key and the routes are in place before the server starts, since its requests use both.
FakeAccount::FakeAccount(std::string clientId, bool https, AccessTokenSink onAccessToken)
    : clientId_(std::move(clientId)), onAccessToken_(std::move(onAccessToken)), server_(https) {
    keys_.push_back(SigningKey::rsa("key-1"));
    auto& routes = server_.routes();
    routes.Get("/authorize", [this](const httplib::Request& q, httplib::Response& r) { handle_authorize(&q, &r); });
    routes.Post("/token", [this](const httplib::Request& q, httplib::Response& r) { handle_token(&q, &r); });
    routes.Get("/.well-known/jwks.json", [this](const httplib::Request&, httplib::Response& res) {
        ++jwksRequests_;
        std::optional<Reply> scripted;
        json set = {{"keys", json::array()}};
        {
            std::lock_guard lock(mutex_);
            scripted = jwks_;
            for (const auto& k : keys_) set["keys"].push_back(k.jwk());
        }
        write_reply(scripted ? *scripted : Reply::json(200, set), res);
    });
    server_.start();
}

// The server stops first, as its handlers use the members that are destroyed next.
FakeAccount::~FakeAccount() { server_.stop(); }

std::string FakeAccount::issuer() const { return server_.origin(); }

// Claims that suit this server: valid for one hour, with its own origin as issuer and its client
// as audience. A test can change the result and sign it with id_token.
json FakeAccount::claims() const {
    std::int64_t now = now_s();
    return {{"iss", issuer()},
            {"aud", clientId_},
            {"sub", "user-1"},
            {"iat", now},
            {"exp", now + 3600},
            {"user_uuid", "3f6c1a2e-0000-4000-8000-000000000001"},
            {"email", "claire.martin@example.fr"},
            {"technical_id", "TOL-20931"},
            {"on_behalf_of", {{"name", "Boulangerie Martin"}}},
            {"account_name", "Boulangerie Martin"},
            {"is_admin", true},
            {"zoneinfo", "Europe/Paris"},
            {"locale", "fr-FR"}};
}

// Takes no lock, as handle_token calls it with mutex_ held.
std::string FakeAccount::id_token(const json& claims) const { return keys_.front().sign(claims); }

void FakeAccount::set_redirect_query(std::function<std::string(const std::string&, const std::string&)> make) {
    std::lock_guard lock(mutex_);
    redirectQuery_ = std::move(make);
}

// From then on the code grant sends this text instead of a freshly signed token, or no id_token at
// all for nullopt. Refreshes are not affected.
void FakeAccount::set_code_id_token(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    codeIdToken_ = std::move(token);
    useCodeIdToken_ = true;
}

void FakeAccount::set_expires_in(std::optional<json> value) {
    std::lock_guard lock(mutex_);
    expiresIn_ = std::move(value);
}

// Each scripted reply serves one "/token" request, in the order added.
void FakeAccount::script_token(Reply reply) {
    std::lock_guard lock(mutex_);
    scripted_.push_back(std::move(reply));
}

void FakeAccount::set_jwks(std::optional<Reply> reply) {
    std::lock_guard lock(mutex_);
    jwks_ = std::move(reply);
}

std::string FakeAccount::issue_refresh_token() {
    std::string token = "rt-" + random_text();
    std::lock_guard lock(mutex_);
    refreshTokens_[token] = true;
    return token;
}

bool FakeAccount::refresh_token_valid(const std::string& token) const {
    std::lock_guard lock(mutex_);
    auto it = refreshTokens_.find(token);
    return it != refreshTokens_.end() && it->second;
}

std::vector<TokenCall> FakeAccount::token_calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Called with mutex_ held, so the sink must not call back into methods that lock it. It learns the
// token before the client does, since the reply is written later.
std::string FakeAccount::new_access_token() {
    std::string token = "at-" + random_text();
    if (onAccessToken_) onAccessToken_(token);
    return token;
}

void FakeAccount::handle_authorize(const void* request, void* response) {
    const auto& req = *static_cast<const httplib::Request*>(request);
    auto& res = *static_cast<httplib::Response*>(response);
    std::string redirect = req.get_param_value("redirect_uri");
    // A faulty request gets a plain 400, without a redirect. The loopback prefix must stand at the
    // very start of the address.
    if (req.get_param_value("client_id") != clientId_ || req.get_param_value("response_type") != "code" ||
        req.get_param_value("code_challenge_method") != "S256" || req.get_param_value("code_challenge").empty() ||
        redirect.rfind("http://127.0.0.1:", 0) != 0) {
        res.status = 400;
        res.set_content("invalid authorisation request", "text/plain");
        return;
    }
    std::string code = "code-" + random_text();
    std::string state = req.get_param_value("state");
    std::function<std::string(const std::string&, const std::string&)> make;
    {
        std::lock_guard lock(mutex_);
        codes_[code] = {req.get_param_value("code_challenge"), redirect, clientId_};
        // Copied so that it runs outside the lock, where it may use the account's own methods.
        make = redirectQuery_;
    }
    std::string query = make ? make(state, code) : "code=" + tolapi::form_encode(code) + "&state=" + tolapi::form_encode(state);
    res.status = 302;
    res.set_header("Location", redirect + (query.empty() ? "" : "?" + query));
}

// The request is recorded first, then a scripted reply wins over all checks and leaves codes and
// refresh tokens as they are; only then come the client and the grant.
void FakeAccount::handle_token(const void* request, void* response) {
    const auto& req = *static_cast<const httplib::Request*>(request);
    auto& res = *static_cast<httplib::Response*>(response);
    ++tokenRequests_;
    auto form = decode_query(req.body);
    auto field = [&](const std::string& name) -> std::string {
        for (const auto& [n, v] : form)
            if (n == name) return v;
        return {};
    };
    std::optional<Reply> scripted;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({form, req.get_header_value("User-Agent")});
        if (!scripted_.empty()) {
            scripted = scripted_.front();
            scripted_.pop_front();
        }
    }
    if (scripted) return write_reply(*scripted, res);
    auto refuse = [&](const std::string& error, const std::string& description) {
        write_reply(Reply::json(400, {{"error", error}, {"error_description", description}}), res);
    };
    if (field("client_id") != clientId_) return refuse("invalid_client", "unknown client");
    json reply;
    std::lock_guard lock(mutex_);
    if (field("grant_type") == "authorization_code") {
        auto grant = codes_.find(field("code"));
        if (grant == codes_.end()) return refuse("invalid_grant", "unknown or used code");
        // The code is removed before the checks, so one failed exchange uses it up. g is a copy
        // because erasing ends the stored grant.
        Grant g = grant->second;
        codes_.erase(grant);
        if (g.redirect != field("redirect_uri")) return refuse("invalid_grant", "redirect_uri differs");
        if (auth::pkce_challenge(field("code_verifier")) != g.challenge)
            return refuse("invalid_grant", "PKCE verification failed");
        std::string refresh = "rt-" + random_text();
        refreshTokens_[refresh] = true;
        reply = {{"access_token", new_access_token()}, {"token_type", "Bearer"}, {"refresh_token", refresh}};
        if (useCodeIdToken_) {
            if (codeIdToken_) reply["id_token"] = *codeIdToken_;
        } else {
            reply["id_token"] = id_token(claims());
        }
    } else if (field("grant_type") == "refresh_token") {
        auto known = refreshTokens_.find(field("refresh_token"));
        if (known == refreshTokens_.end() || !known->second) return refuse("invalid_grant", "refresh token revoked");
        reply = {{"access_token", new_access_token()}, {"token_type", "Bearer"}};
        // Rotation marks the old token unusable and sends a new one; without it the reply has no
        // refresh_token and the old one keeps working.
        if (rotate_) {
            known->second = false;
            std::string next = "rt-" + random_text();
            refreshTokens_[next] = true;
            reply["refresh_token"] = next;
        }
        if (refreshIdToken_) reply["id_token"] = id_token(claims());
    } else {
        return refuse("unsupported_grant_type", "unsupported grant type");
    }
    // Applies to both grants; without a value the field is left out, not sent as 0.
    if (expiresIn_) reply["expires_in"] = *expiresIn_;
    write_reply(Reply::json(200, reply), res);
}

}  // namespace tolvix::fakes
