// The session's life against the fake account server: establishing, reusing and refreshing the access
// token, restoring at start, logging out, and the races between them.
#include <gtest/gtest.h>

#include <thread>

#include "auth/session.h"
#include "auth/session_store.h"
#include "fake_account.h"
#include "i18n/time_zone.h"

#include <date/tz.h>
#include "proxies.h"
#include "test_env.h"

namespace tolvix::auth {
namespace {

using fakes::Reply;
using fakes::TestEnv;
using nlohmann::json;

// Reads like the memory store; refuses writes while told to.
class WriteRefusingStore final : public platform::CredentialStore {
public:
    // Reads go through even while writes are refused, so a test can check what the store still
    // holds.
    platform::CredentialResult<std::optional<std::string>> read(std::string_view a) override { return inner.read(a); }
    platform::CredentialResult<void> write(std::string_view a, std::string_view s) override {
        // The refusal comes before the inner store is touched, so the earlier entry survives a
        // failed write.
        if (refuse) return std::unexpected(platform::CredentialError{platform::CredentialFault::failed, "refused"});
        return inner.write(a, s);
    }
    // Removal ignores the flag: only writing can be made to fail.
    platform::CredentialResult<void> remove(std::string_view a) override { return inner.remove(a); }
    platform::MemoryCredentialStore inner;
    std::atomic<bool> refuse = false;
};

// The token, or the message standing in for it.
std::optional<std::string> token_of(const Result<std::optional<std::string>>& r) {
    // "No token" stays an empty optional, distinct from a failure, whose message then shows up in
    // the failed comparison.
    return r ? *r : std::optional<std::string>("error: " + r.error());
}

// Expected both when the server refuses the refresh token and when no refresh token is left to
// send.
const std::string kExpired = "Votre session a expiré : reconnectez-vous.";

// Each test gets its own account server, credential store and AuthState, but the credentials, the
// clock and the account time zone are process-wide, so SetUp and TearDown have to install and
// release what outlives a test.
class Session : public ::testing::Test {
protected:
    void SetUp() override {
        TestEnv::get().reset();
        platform::set_credentials(store);
        // The session code reads its time through this hook, so a test ages a token by adding to
        // `now` instead of waiting.
        testing::set_clock([this] { return now.load(); });
    }
    // The hook captures the fixture, so it must be gone before `now` is destroyed.
    void TearDown() override { testing::set_clock({}); }
    OAuthConfig config() { return {account.issuer(), account.client_id(), 47822}; }
    UserProfile profile() { return *profile_from_claims(account.claims()); }
    // A stored session as a sign-in in an earlier run left it.
    std::string stored(bool withProfile = true) {
        std::string rt = account.issue_refresh_token();
        // The issuer is stored with the token because restore compares it with the configured one
        // before sending anything.
        StoredSession s{rt, withProfile ? std::optional(profile()) : std::nullopt, account.issuer()};
        EXPECT_TRUE(store_session(s));
        return rt;
    }
    // Signed in in this process with a token that lives `lifetime` seconds.
    void signed_in(std::uint64_t lifetime = 3600) {
        // The entry has to exist first: establish_session receives no refresh token here and keeps
        // the one already stored.
        std::string rt = stored();
        ASSERT_TRUE(establish_session(state, config(), profile(), {"at-0", std::nullopt, std::nullopt, lifetime}));
        (void)rt;
    }
    // Atomic because the tests with threads read it through the clock hook from several of them.
    std::atomic<std::int64_t> now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    // Declared after `now` because members are initialised in declaration order and this one
    // copies its first value.
    const std::uint64_t start = static_cast<std::uint64_t>(now.load());
    std::shared_ptr<WriteRefusingStore> store = std::make_shared<WriteRefusingStore>();
    fakes::FakeAccount account;
    AuthState state;
};

TEST_F(Session, EstablishingSetsExpiryZoneAndStoredSession) {
    ASSERT_TRUE(establish_session(state, config(), profile(), {"at", "rt-new", std::nullopt, std::nullopt}));
    // A reply without a lifetime is given 300 seconds.
    EXPECT_EQ(state.session.expires_at, start + 300);
    EXPECT_EQ(state.session.config, config());
    EXPECT_EQ(load_session()->refreshToken, "rt-new");
    ASSERT_NE(i18n::account_time_zone(), nullptr);
    EXPECT_EQ(i18n::account_time_zone()->name(), "Europe/Paris");
    // Without a new refresh token the stored one stays.
    ASSERT_TRUE(establish_session(state, config(), profile(), {"at2", std::nullopt, std::nullopt, 3600}));
    EXPECT_EQ(state.session.expires_at, start + 3600);
    EXPECT_EQ(load_session()->refreshToken, "rt-new");

    // The next call brings no refresh token but a changed profile, so it still has to write the
    // stored entry, and that write is refused.
    store->refuse = true;
    UserProfile other = profile();
    other.timezone = "America/Cayenne";
    auto refused = establish_session(state, config(), other, {"at3", std::nullopt, std::nullopt, 60});
    EXPECT_EQ(refused.error(), "Écriture dans le trousseau impossible : refused");
    // The order is zone, then store, then memory: a refused write leaves the previous access token
    // in use while the new zone is already set.
    EXPECT_EQ(state.session.access_token, "at2") << "memory unchanged";
    EXPECT_EQ(i18n::account_time_zone()->name(), "America/Cayenne") << "the zone was set first";
}

TEST_F(Session, TokenReusedWhileItHasMoreThanAMinute) {
    // With 61 seconds left the token is still reused. One second later exactly 60 are left, which
    // is no longer more than a minute, and a refresh is made.
    signed_in(61);
    EXPECT_EQ(token_of(access_token(state, false)), std::optional<std::string>("at-0"));
    EXPECT_EQ(account.token_requests(), 0);
    now += 1;  // exactly 60 s left
    auto fresh = access_token(state, false);
    ASSERT_TRUE(fresh && *fresh);
    EXPECT_NE(**fresh, "at-0");
    EXPECT_EQ(account.token_requests(), 1);
    auto forced = token_of(access_token(state, true));
    EXPECT_NE(forced, *fresh) << "force refreshes";
    EXPECT_EQ(token_of(access_token(state, false)), forced) << "then reuse";
    EXPECT_EQ(account.token_requests(), 2);
}

TEST_F(Session, NoSessionInThisProcessGivesNoTokenWithoutARequest) {
    stored();
    // An entry in the store is not enough. Until a sign-in or a restore has filled the state, even
    // a forced call returns no token and sends nothing.
    EXPECT_EQ(token_of(access_token(state, true)), std::optional<std::string>());
    signed_in();
    logout(state);
    EXPECT_EQ(token_of(access_token(state, true)), std::optional<std::string>());
    EXPECT_EQ(account.token_requests(), 0);
    // Logging out twice is harmless.
    logout(state);
    EXPECT_EQ(i18n::account_time_zone()->name(), "Europe/Paris") << "logout leaves the zone";
}

TEST_F(Session, RefusedRefreshDeletesTheStoredSessionOtherFailuresKeepIt) {
    signed_in();
    // A server that is down says nothing about the refresh token, so the entry must survive for a
    // later try, whereas invalid_grant below means it is spent.
    account.script_token(Reply::empty(503));
    auto down = access_token(state, true);
    EXPECT_EQ(down.error(),
              "Le serveur de connexion ne répond pas correctement (HTTP 503 Service Unavailable), réessayez dans un instant.");
    EXPECT_TRUE(load_session());
    account.script_token(Reply::json(401, {{"error", "invalid_grant"}}));
    EXPECT_EQ(access_token(state, true).error(), kExpired);
    EXPECT_FALSE(load_session());
    // The count is saved because the next forced call must give the same message without reaching
    // the server.
    int requests = account.token_requests();
    EXPECT_EQ(access_token(state, true).error(), kExpired);
    EXPECT_EQ(account.token_requests(), requests) << "nothing left to refresh with";
    EXPECT_EQ(token_of(access_token(state, false)), std::optional<std::string>("at-0")) << "the old token still lives";
}

TEST_F(Session, RotationReplacesTheTokenAndKeepsTheProfile) {
    signed_in();
    // The raw text is kept so that the second half can compare bytes, not just parsed fields.
    std::string before = *store->read("session").value();
    ASSERT_TRUE(access_token(state, true));
    auto after = load_session();
    EXPECT_NE(after->refreshToken, StoredSession(*read_stored_session(before)).refreshToken);
    EXPECT_TRUE(account.refresh_token_valid(*after->refreshToken));
    EXPECT_EQ(after->profile, profile());
    // Without rotation the stored refresh token stays valid, so the refresh must leave the entry
    // untouched.
    account.set_rotation(false);
    before = *store->read("session").value();
    ASSERT_TRUE(access_token(state, true));
    EXPECT_EQ(*store->read("session").value(), before) << "byte for byte";
}

TEST_F(Session, TwoCallersWaitingOnOneRefreshMakeOneRequest) {
    // Thirty seconds is under the one-minute margin, so both callers find the token too old and
    // want a refresh.
    signed_in(30);
    Reply slow = Reply::json(200, {{"access_token", "at-slow"}, {"expires_in", 3600}});
    // The delay keeps the first request open while the second caller arrives. That caller must
    // then find the 3600-second token and reuse it.
    slow.delay = std::chrono::milliseconds(300);
    account.script_token(slow);
    Result<std::optional<std::string>> a, b;
    std::thread first([&] { a = access_token(state, false); });
    std::thread second([&] { b = access_token(state, false); });
    first.join();
    second.join();
    EXPECT_EQ(token_of(a), std::optional<std::string>("at-slow"));
    EXPECT_EQ(token_of(b), std::optional<std::string>("at-slow"));
    EXPECT_EQ(account.token_requests(), 1);
}

TEST_F(Session, LogoutDuringARefreshStaysLoggedOut) {
    signed_in();
    auto gate = std::make_shared<fakes::Gate>();
    // The reply carries a valid new refresh token, which would bring the session back if it were
    // stored after the logout.
    Reply held = Reply::json(200, {{"access_token", "at-late"}, {"refresh_token", account.issue_refresh_token()}});
    held.hold = gate;
    account.script_token(held);
    std::thread refresh([&] { (void)access_token(state, true); });
    while (account.token_requests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above has seen the request arrive, so the logout starts while the refresh is in
    // flight. The pause gives it time to get under way before the gate lets the reply out.
    std::thread out([&] { logout(state); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate->release();
    refresh.join();
    out.join();
    EXPECT_FALSE(load_session()) << "the rotated token must not sign the user in again";
    EXPECT_FALSE(state.session.config);
}

TEST_F(Session, ARotatedTokenTheStoreRefusesIsKeptInMemory) {
    signed_in();
    std::string old = *load_session()->refreshToken;
    // From here the server rotates the token but the store keeps the old one, so memory is the
    // only place that holds a working refresh token.
    store->refuse = true;
    auto fresh = access_token(state, true);
    ASSERT_TRUE(fresh && *fresh) << (fresh ? "" : fresh.error());
    EXPECT_FALSE(account.refresh_token_valid(old)) << "the server retired the old token";
    EXPECT_NE(TestEnv::get().log_text().find("nouveau jeton de rafraîchissement non enregistré"), std::string::npos);
    store->refuse = false;
    // This refresh can succeed only with the token kept in memory, because the stored one was
    // retired by the first.
    auto again = access_token(state, true);
    ASSERT_TRUE(again && *again) << (again ? "" : again.error());
    EXPECT_TRUE(account.refresh_token_valid(*load_session()->refreshToken)) << "stored once the store takes it";
}

TEST_F(Session, RestoreResumesTheStoredSession) {
    EXPECT_EQ(restore(state, config()), json(nullptr)) << "nothing stored";
    EXPECT_EQ(account.token_requests(), 0);

    stored();
    // With an ID token in the refresh reply, the profile comes from that token and its signature
    // keys are fetched; without one, the stored profile serves.
    account.set_refresh_id_token(true);
    auto profiled = restore(state, config());
    ASSERT_TRUE(profiled) << profiled.error();
    EXPECT_EQ((*profiled)["email"], "claire.martin@example.fr");
    EXPECT_TRUE(state.session.config);

    account.set_refresh_id_token(false);
    int fetched = account.jwks_requests();
    EXPECT_TRUE(restore(state, config()));
    EXPECT_EQ(account.jwks_requests(), fetched) << "no ID token: the stored profile, no key fetch";

    // At start a refused token is no error: restore answers null, as when nothing was stored, and
    // deletes the entry.
    account.script_token(Reply::json(400, {{"error", "invalid_grant"}}));
    EXPECT_EQ(restore(state, config()), json(nullptr));
    EXPECT_FALSE(load_session());

    // The refresh itself can succeed here, but with no profile from either source there is nobody
    // to sign in.
    stored(false);
    EXPECT_EQ(restore(state, config()), json(nullptr)) << "no ID token and no stored profile";
}

TEST_F(Session, RestoreRefusesOtherIssuersAndKeepsTheSessionWhenUnreachable) {
    std::string rt = stored();
    OAuthConfig plain{"http://account.example.com", account.client_id(), 47822};
    // The scheme is checked before any request, as the zero count below confirms for both this
    // issuer and the next.
    EXPECT_EQ(restore(state, plain).error(),
              "L'adresse du serveur de connexion doit commencer par https:// (elle reçoit vos identifiants).");
    OAuthConfig elsewhere{"https://127.0.0.1:" + std::to_string(fakes::free_port()), account.client_id(), 47822};
    EXPECT_EQ(restore(state, elsewhere), json(nullptr)) << "the token goes only to the issuer that granted it";
    EXPECT_EQ(account.token_requests(), 0);

    // The same token is now stored as granted by the unreachable issuer, so restore gets past the
    // issuer check and fails on the connection. That failure is an error, not null, and keeps the
    // entry for the next start.
    ASSERT_TRUE(store_session({rt, profile(), elsewhere.issuerUrl}));
    auto down = restore(state, elsewhere);
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().starts_with("Serveur de connexion injoignable : ")) << down.error();
    EXPECT_TRUE(load_session());
}

}  // namespace
}  // namespace tolvix::auth
