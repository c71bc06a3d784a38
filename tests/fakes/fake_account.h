// The account server played over real HTTPS on 127.0.0.1: /authorize (remembers the PKCE challenge and
// redirects to the loopback callback), /token (authorisation code with the PKCE check, refresh tokens with
// rotation) and /.well-known/jwks.json, with ID tokens signed by keys made for the test.
#pragma once
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_service.h"

namespace httplib {
class Server;
}
typedef struct evp_pkey_st EVP_PKEY;

namespace tolvix::fakes {

// A signing key of the test: RSA (published with `kid`, or without one) or EC P-256.
class SigningKey {
public:
    static SigningKey rsa(std::optional<std::string> kid);
    static SigningKey ec(std::optional<std::string> kid);
    SigningKey(SigningKey&&) noexcept;
    ~SigningKey();
    nlohmann::json jwk() const;
    const std::optional<std::string>& kid() const { return kid_; }
    // A compact JWS of the claims; the header names `alg` and, unless told otherwise, this key's kid, then the
    // extra header parameters.
    std::string sign(const nlohmann::json& claims, std::optional<std::string> headerKid = std::nullopt,
                     bool withKid = true, const nlohmann::json& extraHeader = nlohmann::json::object()) const;

private:
    SigningKey(EVP_PKEY* key, std::optional<std::string> kid, bool ec) : key_(key), kid_(std::move(kid)), ec_(ec) {}
    EVP_PKEY* key_;
    std::optional<std::string> kid_;
    bool ec_;
};

// An HS256 token with the given secret (a client that accepted it would be wrong).
std::string sign_hs256(const nlohmann::json& claims, const std::string& secret);
// The same token with one byte of its signature changed.
std::string break_signature(std::string token);

struct TokenCall {
    std::vector<std::pair<std::string, std::string>> form;
    std::string userAgent;
};

// Sees every access token the account server issues, on the server's threads.
using AccessTokenSink = std::function<void(const std::string&)>;

// The sink that makes the service accept every access token the account server issues.
AccessTokenSink accepted_by(FakeService& service);

class FakeAccount {
public:
    // The sink is given here, before the server's threads start, since they read it without a lock.
    explicit FakeAccount(std::string clientId = "tolvix-test-client", bool https = true, AccessTokenSink onAccessToken = {});
    ~FakeAccount();
    FakeAccount(const FakeAccount&) = delete;
    FakeAccount& operator=(const FakeAccount&) = delete;

    std::string issuer() const;  // no trailing "/"
    const std::string& client_id() const { return clientId_; }

    // The published keys, in order; key 0 signs by default.
    std::vector<SigningKey>& keys() { return keys_; }
    // The claims of a good ID token for this issuer and client, expiring in an hour.
    nlohmann::json claims() const;
    std::string id_token(const nlohmann::json& claims) const;

    // What /authorize puts in the redirect's query, given the state and the code it made.
    void set_redirect_query(std::function<std::string(const std::string& state, const std::string& code)> make);
    // The ID token that /token hands out for the authorisation code (default: a good one).
    void set_code_id_token(std::optional<std::string> token);
    // Whether refresh replies carry an ID token / a new refresh token, and their expires_in (a JSON value
    // or none for an absent key).
    void set_refresh_id_token(bool include) { refreshIdToken_ = include; }
    void set_rotation(bool rotate) { rotate_ = rotate; }
    void set_expires_in(std::optional<nlohmann::json> value);
    // Replies that /token gives, in order, before its own handling; the call is still counted.
    void script_token(Reply reply);
    // Replaces the key set's answer.
    void set_jwks(std::optional<Reply> reply);

    // A refresh token the server knows, as a stored session would hold.
    std::string issue_refresh_token();
    bool refresh_token_valid(const std::string& token) const;
    int token_requests() const { return tokenRequests_.load(); }
    int jwks_requests() const { return jwksRequests_.load(); }
    std::vector<TokenCall> token_calls() const;

private:
    void handle_authorize(const void* req, void* res);
    void handle_token(const void* req, void* res);
    std::string new_access_token();

    std::string clientId_;
    const AccessTokenSink onAccessToken_;
    std::vector<SigningKey> keys_;
    LoopbackServer server_;

    mutable std::mutex mutex_;
    std::function<std::string(const std::string&, const std::string&)> redirectQuery_;
    struct Grant {
        std::string challenge, redirect, clientId;
    };
    std::map<std::string, Grant> codes_;
    std::map<std::string, bool> refreshTokens_;  // token -> still valid
    std::optional<std::string> codeIdToken_;
    bool useCodeIdToken_ = false;
    std::atomic<bool> refreshIdToken_ = false;
    std::atomic<bool> rotate_ = true;
    std::optional<nlohmann::json> expiresIn_ = nlohmann::json(3600);
    std::deque<Reply> scripted_;
    std::optional<Reply> jwks_;
    std::vector<TokenCall> calls_;
    std::atomic<int> tokenRequests_ = 0;
    std::atomic<int> jwksRequests_ = 0;
    int serial_ = 0;
};

}  // namespace tolvix::fakes
