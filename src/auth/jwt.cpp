/*
 * Checks RS256 tokens against a JSON web key and provides the base64url coding they use.
 * verify_token splits the token, settles the header, builds the RSA key and checks the signature,
 * and only then reads the claims, so no claim is used from an unsigned payload. read_token_header
 * does the first part alone and returns the key id without verifying anything. Failures come back
 * as values with a text, and OpenSSL objects are released before each function returns, except for
 * the key that Pkey owns.
 */
#include "auth/jwt.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <vector>

#include "tolapi/reply_json.h"

namespace tolvix::auth {

using nlohmann::json;

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::expected<Pkey, std::string> rsa_key(const json& jwk) {
    if (!jwk.is_object()) return std::unexpected("the key is not a JSON object");
    auto kty = jwk.find("kty");
    if (kty == jwk.end() || !kty->is_string()) return std::unexpected("the key has no kty");
    // The key type must fit the one accepted algorithm; n and e are then read as big-endian
    // numbers from their base64url text.
    if (*kty != "RSA") return std::unexpected("unsupported key type " + kty->get<std::string>() + " for RS256");
    auto nIt = jwk.find("n");
    auto eIt = jwk.find("e");
    if (nIt == jwk.end() || eIt == jwk.end() || !nIt->is_string() || !eIt->is_string())
        return std::unexpected("the RSA key lacks n or e");
    auto n = base64url_decode(nIt->get<std::string>());
    auto e = base64url_decode(eIt->get<std::string>());
    if (!n || !e || n->empty() || e->empty()) return std::unexpected("the RSA key's n or e is not base64url");
    BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), static_cast<int>(n->size()), nullptr);
    BIGNUM* be = BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), static_cast<int>(e->size()), nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    // Each step needs the ones before it, and && stops at the first failure. The builder refers to
    // bn and be until to_param has run, so they may be freed only after this expression.
    bool ok = bn && be && bld && ctx && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn) &&
              OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be) && (params = OSSL_PARAM_BLD_to_param(bld)) &&
              EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    // These free functions accept null, so one cleanup serves success and every partial failure.
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    EVP_PKEY_CTX_free(ctx);
    BN_free(bn);
    BN_free(be);
    if (!ok) {
        EVP_PKEY_free(key);
        return std::unexpected("the RSA key could not be built");
    }
    return Pkey(key);
}

bool rs256_ok(EVP_PKEY* key, std::string_view signedPart, std::string_view signature) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // OpenSSL reports a mismatch as 0 and some errors as negative numbers, which would count as
    // true; hence the comparison with 1. An RSA key uses PKCS#1 v1.5 padding by default, as RS256
    // requires.
    bool ok = md && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

// Views into the caller's token, which must outlive them.
struct Parts {
    std::string_view header, payload, signature;
};

// Requires exactly two dots: "a.b" and "a.b.c.d" are both refused. Empty parts pass here and are
// left to the later checks.
std::optional<Parts> split(std::string_view token) {
    auto a = token.find('.');
    if (a == std::string_view::npos) return std::nullopt;
    auto b = token.find('.', a + 1);
    if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) return std::nullopt;
    return Parts{token.substr(0, a), token.substr(a + 1, b - a - 1), token.substr(b + 1)};
}

std::expected<json, std::string> decode_json(std::string_view part, const char* what) {
    auto bytes = base64url_decode(part);
    if (!bytes) return std::unexpected(std::string("the ") + what + " is not base64url");
    // Unreadable JSON becomes null, so it fails the object test below with the same message as an
    // array or a number.
    json v = tolapi::read_reply_json(*bytes).value_or(json(nullptr));
    if (!v.is_object()) return std::unexpected(std::string("the ") + what + " is not a JSON object");
    return v;
}

Refused other(std::string text) { return Refused{Refusal::other, std::move(text)}; }

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    // char may be signed; without this cast a byte above 127 would be negative and spoil the
    // neighbouring bits when combined.
    auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte left gives two characters and two bytes give three, with zero bits filling the last
    // one and no '=' added: "M" becomes "TQ" and "Ma" becomes "TWE".
    if (bytes.size() - i == 1) {
        unsigned v = at(i) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

// Accepts text with or without trailing '='; any other character outside the alphabet, including
// '+', '/' and white space, gives nullopt.
std::optional<std::string> base64url_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '-') return 62;
        if (c == '_') return 63;
        return -1;
    };
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // A single leftover character carries 6 bits, too few for a byte, so no encoder produces this
    // length.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = value(c);
        if (v < 0) return std::nullopt;
        // Old bits run off the top of acc without harm, since at most the lowest 12 are still
        // needed. For "TWE", 18 bits yield two bytes and the last 2 bits are dropped.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

// The kid is only what the token says of itself; use it to choose a key, then call verify_token. A
// missing kid is accepted, but one that is not a string is an error.
Result<TokenHeader> read_token_header(std::string_view token) {
    auto parts = split(token);
    if (!parts) return fail("the token is not three base64url parts joined by dots");
    auto header = decode_json(parts->header, "header");
    if (!header) return std::unexpected(header.error());
    TokenHeader h;
    if (auto kid = header->find("kid"); kid != header->end()) {
        if (!kid->is_string()) return fail("the header's kid is not a text");
        h.kid = kid->get<std::string>();
    }
    return h;
}

// An expired token is the one case reported as Refusal::expired, so callers can tell it from all
// other refusals. Expiry is tested before issuer and audience, so an expired token with a wrong
// issuer also reports expired.
std::expected<json, Refused> verify_token(std::string_view token, const json& jwk, const Expectations& expect) {
    auto parts = split(token);
    if (!parts) return std::unexpected(other("the token is not three base64url parts joined by dots"));
    auto header = decode_json(parts->header, "header");
    if (!header) return std::unexpected(other(header.error()));
    auto alg = header->find("alg");
    // The algorithm is fixed here; the header may only agree with it, never select another such as
    // "none".
    if (alg == header->end() || !alg->is_string() || *alg != "RS256")
        return std::unexpected(other("the algorithm " + (alg != header->end() && alg->is_string() ? alg->get<std::string>()
                                                                                                   : std::string("(none)")) +
                                     " is not accepted"));
    // Extensions named critical must be understood by the reader, and this one understands none.
    if (auto crit = header->find("crit"); crit != header->end()) {
        if (!crit->is_array() || crit->empty() || !(*crit)[0].is_string())
            return std::unexpected(other("the header's crit is not a list of parameter names"));
        return std::unexpected(other("the critical header parameter " + (*crit)[0].get<std::string>() + " is not understood"));
    }
    auto key = rsa_key(jwk);
    if (!key) return std::unexpected(other(key.error()));
    auto signature = base64url_decode(parts->signature);
    // The signature covers the encoded text, dot included, not the decoded JSON: for "aa.bb.cc"
    // this is the first 2 + 1 + 2 characters, "aa.bb".
    std::string_view signedPart = token.substr(0, parts->header.size() + 1 + parts->payload.size());
    if (!signature || !rs256_ok(key->get(), signedPart, *signature))
        return std::unexpected(other("the signature does not verify"));
    auto claims = decode_json(parts->payload, "payload");
    if (!claims) return std::unexpected(other(claims.error()));
    auto exp = claims->find("exp");
    if (exp == claims->end() || !exp->is_number()) return std::unexpected(other("the exp claim is missing"));
    // The leeway allows for clocks that differ: with exp 1000 and leeway 60, the token passes at
    // 1060 and is refused at 1061.
    if (exp->get<double>() + static_cast<double>(expect.leeway) < static_cast<double>(expect.now))
        return std::unexpected(Refused{Refusal::expired, "the token has expired"});
    auto iss = claims->find("iss");
    if (iss == claims->end() || !iss->is_string() || *iss != expect.issuer)
        return std::unexpected(other("the issuer is not " + expect.issuer));
    // The claim may be one string or a list, and one matching entry is enough. A missing claim or
    // another type leaves audienceOk false.
    auto aud = claims->find("aud");
    bool audienceOk = false;
    if (aud != claims->end()) {
        if (aud->is_string()) audienceOk = *aud == expect.audience;
        if (aud->is_array())
            for (const auto& a : *aud)
                if (a.is_string() && a == expect.audience) audienceOk = true;
    }
    if (!audienceOk) return std::unexpected(other("the audience does not contain " + expect.audience));
    return std::move(*claims);
}

}  // namespace tolvix::auth
