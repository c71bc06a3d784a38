// The update check against a fake download server, the manifest's rules, versions and minisign signatures.
#include <gtest/gtest.h>

#include "fake_service.h"
#include "fake_update.h"
#include "test_env.h"
#include "update/check.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/semver.h"

namespace tolvix {
namespace {

using fakes::Reply;
using nlohmann::json;

// The whole message that check returns for a section it cannot use; the test on unusable sections
// compares it in full, accents included.
const char* kNotYet = "Les mises à jour automatiques ne sont pas encore en place pour cette version.";

// Built on the first call and then shared by this file's tests, so the public key that section()
// publishes belongs to the pair that signs in the signature test. A test that needs a foreign
// signature makes its own MinisignKey.
fakes::MinisignKey& signing_key() {
    static fakes::MinisignKey key;
    return key;
}

// The extra keys are merged at the top level, and one that is already there, such as version,
// would replace the default. Checks below are expected to offer an update with this address and
// signature, so a check neither downloads the package nor verifies it; both are left to the
// installation.
json manifest(std::string version, json extra = json::object()) {
    json m = {{"version", version},
              {"platforms", {{"linux-x86_64", {{"url", "https://127.0.0.1:1/p.zip"}, {"signature", "c2ln"}}}}}};
    m.update(extra);
    return m;
}

// GoogleTest builds a new fixture for each test, so server and state start empty, while TestEnv is
// shared by the process and has to be reset. A test scripts replies on server, runs a check
// through run(), then looks at the result, at kept() and at server.requested().
class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override { fakes::TestEnv::get().reset(); }
    json section(std::vector<std::string> paths) {
        json endpoints = json::array();
        for (const auto& p : paths) endpoints.push_back(p.starts_with("https://") ? p : server.url(p));
        return {{"pubkey", signing_key().public_key_base64()}, {"endpoints", endpoints}, {"requireSignedVersion", true}};
    }
    // The running version is fixed at 8.0.1. The outer Result fails when the check fails; a
    // successful Result that holds nullopt means there is no update. Tests therefore look at got
    // first and at *got second.
    Result<std::optional<update::UpdateInfo>> run(const json& s) { return update::check(s, "8.0.1", state); }
    // Reads state.found under the mutex that goes with it. The state outlives a single run(),
    // which is how a test sees whether a second check cleared or preserved what the first one
    // found.
    bool kept() {
        std::lock_guard lock(state.mutex);
        return state.found.has_value();
    }
    fakes::FakeUpdateServer server;
    update::UpdateState state;
};

TEST_F(UpdateCheck, UnusableSectionIsRefusedWithoutAnyRequest) {
    json good = section({"/latest.json"});
    std::vector<json> sections;
    sections.push_back(nullptr);
    sections.push_back(json::array());
    // Each section is a copy of the good one with a single key changed, so a refusal can come from
    // that key alone. A key made of blanks counts as no key, just like a number or null.
    for (json pubkey : {json("   "), json(""), json(42), json(nullptr)}) {
        json s = good;
        s["pubkey"] = pubkey;
        sections.push_back(s);
    }
    {
        json s = good;
        // An absent key takes another route through the JSON than a null one, so it gets its own
        // case.
        s.erase("pubkey");
        sections.push_back(s);
    }
    // An empty list, a bare string where a list is expected, and null. The string is not accepted
    // as a list of one.
    for (json endpoints : {json::array(), json("https://x/latest.json"), json(nullptr)}) {
        json s = good;
        s["endpoints"] = endpoints;
        sections.push_back(s);
    }
    for (const auto& s : sections) {
        auto got = run(s);
        ASSERT_FALSE(got) << s.dump();
        EXPECT_EQ(got.error(), kNotYet) << s.dump();
    }
    // In the sections with a bad key the endpoints still point at the fake server, so a request
    // made before the key was examined would show up here.
    EXPECT_TRUE(server.requested().empty());
}

TEST_F(UpdateCheck, GreaterVersionIsOfferedAndKept) {
    // The offset is applied: 12:00 at +02:00 is 10:00 UTC, which is 1797415200 in the expected
    // JSON. The blanks and the line feed around the notes must come through unchanged.
    server.set("/latest.json", Reply::json(200, manifest("9.0.0", {{"notes", "  Nouveautés\n"}, {"pub_date", "2026-12-16T12:00:00+02:00"}})));
    auto got = run(section({"/latest.json"}));
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(*got);
    // Comparing the dumped text also fixes the order of the keys. A plain nlohmann::json sorts
    // them and would put currentVersion first.
    EXPECT_EQ(update::to_json(**got).dump(),
              R"({"version":"9.0.0","currentVersion":"8.0.1","notes":"  Nouveautés\n","date":1797415200})");
    ASSERT_TRUE(kept());
    EXPECT_EQ(state.found->url, "https://127.0.0.1:1/p.zip");
}

TEST_F(UpdateCheck, VersionNotAboveTheRunningOneGivesNullAndEmptiesTheKeptUpdate) {
    auto s = section({"/latest.json"});
    // The equal version, a lower one, a prerelease (which ranks below its release 8.0.1) and build
    // metadata (which does not count in the comparison, so 8.0.1+build.7 equals 8.0.1).
    for (std::string version : {"8.0.1", "8.0.0", "8.0.1-rc.1", "8.0.1+build.7"}) {
        // Every round first finds 9.0.0 again, otherwise the state would already be empty and the
        // last expectation would prove nothing.
        server.set("/latest.json", Reply::json(200, manifest("9.0.0")));
        ASSERT_TRUE(run(s));
        ASSERT_TRUE(kept());
        server.set("/latest.json", Reply::json(200, manifest(version)));
        auto got = run(s);
        ASSERT_TRUE(got) << got.error();
        EXPECT_FALSE(*got) << version;
        EXPECT_FALSE(kept()) << version;
    }
}

TEST_F(UpdateCheck, NoContentGivesNullWithoutTryingTheNextEndpoint) {
    // Keeps an update first, so that the 204 has something to clear.
    server.set("/latest.json", Reply::json(200, manifest("9.0.0")));
    ASSERT_TRUE(run(section({"/latest.json"})));
    // A 204 is an answer, "no update", and ends the search. A 500 is a failure and moves on to the
    // next endpoint, as NextEndpointIsTriedAfterAFailure shows.
    server.set("/a.json", Reply::empty(204));
    server.set("/b.json", Reply::json(200, manifest("9.0.0")));
    auto got = run(section({"/a.json", "/b.json"}));
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(*got);
    EXPECT_FALSE(kept());
    // The list still begins with the /latest.json of the first check, so the last entry is the one
    // to look at: /b.json offered 9.0.0 and was not asked.
    EXPECT_EQ(server.requested().back(), "/a.json");
}

TEST_F(UpdateCheck, NotesAndDateForms) {
    struct Case {
        json extra;
        json notes, date;
    } cases[] = {
        {json::object(), nullptr, nullptr},
        {{{"notes", " \n\t\u2003 "}}, nullptr, nullptr},
        {{{"notes", "\n Ligne"}}, "\n Ligne", nullptr},
        {{{"pub_date", "2026-12-16T10:00:00Z"}}, nullptr, 1797415200},
        {{{"pub_date", "2026-12-16T08:00:00.250-02:00"}}, nullptr, 1797415200},
    };
    // Notes made of white space alone, the wide space U+2003 included, become null; other notes
    // keep their leading blanks. Both dates are 10:00 UTC, or 1797415200: 08:00 at -02:00 is two
    // hours later in UTC, and the quarter of a second is dropped.
    for (const auto& c : cases) {
        server.set("/latest.json", Reply::json(200, manifest("9.0.0", c.extra)));
        auto got = run(section({"/latest.json"}));
        ASSERT_TRUE(got && *got) << c.extra.dump();
        auto j = update::to_json(**got);
        EXPECT_EQ(j["notes"], c.notes) << c.extra.dump();
        EXPECT_EQ(j["date"], c.date) << c.extra.dump();
    }
}

TEST_F(UpdateCheck, NextEndpointIsTriedAfterAFailure) {
    server.set("/bad.json", Reply::json(200, {{"version", "neuf"}}));
    server.set("/gone.json", Reply::empty(500));
    server.set("/good.json", Reply::json(200, manifest("9.1.0")));
    // Four endpoints for three kinds of failure: no connection, a version that does not parse, a
    // 500, and then a good manifest. One usable answer is enough for the whole check to succeed.
    auto got = run(section({"https://127.0.0.1:1/down.json", "/bad.json", "/gone.json", "/good.json"}));
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(*got);
    EXPECT_EQ((*got)->version, "9.1.0");
    // down.json is not on the fake server and so is missing from its record. The others were asked
    // once each, in the order of the section.
    EXPECT_EQ(server.requested(), (std::vector<std::string>{"/bad.json", "/gone.json", "/good.json"}));
}

TEST_F(UpdateCheck, FailureKeepsTheEarlierUpdate) {
    server.set("/latest.json", Reply::json(200, manifest("9.0.0")));
    // The update that every failing check below must leave in place. A failure differs here from
    // "no update", which empties the state.
    ASSERT_TRUE(run(section({"/latest.json"})));
    struct Case {
        std::function<void()> arrange;
        std::string endpoint;
        std::string message;  // a prefix
    } cases[] = {
        {[] {}, "/missing.json", "Recherche de mise à jour impossible : Could not fetch a valid release JSON from the remote"},
        {[this] { server.set("/html", Reply::text(200, "<html>")); }, "/html", "Recherche de mise à jour impossible : error decoding"},
        {[this] { server.set("/bad.json", Reply::json(200, {{"platforms", json::object()}})); }, "/bad.json",
         "Recherche de mise à jour impossible : the update manifest is not valid: missing field `version`"},
        {[this] { server.set("/other.json", Reply::json(200, {{"version", "9.0.0"}, {"platforms", {{"windows-x86_64", {{"url", "u"}, {"signature", "s"}}}}}})); },
         "/other.json", "Recherche de mise à jour impossible : None of the fallback platforms `[\"linux-x86_64\"]`"},
        {[] {}, "https://127.0.0.1:1/latest.json", "Recherche de mise à jour impossible : "},
    };
    for (const auto& c : cases) {
        // Registers the reply just before its check; the cases with an empty lambda rely on
        // nothing being set for their address. The last case pins no more than the French lead-in,
        // so the transport's own wording may vary.
        c.arrange();
        auto got = run(section({c.endpoint}));
        ASSERT_FALSE(got) << c.endpoint;
        EXPECT_TRUE(got.error().starts_with(c.message)) << got.error();
        EXPECT_TRUE(kept()) << c.endpoint;
    }
}

// A manifest is a few kilobytes: one without end or past the manifest's cap is cut off there, one nested too deep
// is no manifest, and neither replaces the update already found.
TEST_F(UpdateCheck, AManifestBeyondItsBoundsIsRefused) {
    server.set("/latest.json", Reply::json(200, manifest("9.0.0")));
    ASSERT_TRUE(run(section({"/latest.json"})));
    const std::string tooLarge =
        "Recherche de mise à jour impossible : error decoding response body: the manifest is larger than 512 KiB";
    const std::string notJson = "Recherche de mise à jour impossible : error decoding response body: the manifest is not JSON";
    struct Case {
        std::string name;
        Reply reply;
        std::string message;  // empty: the update is offered
    };
    // Notes of 400,000 bytes fit under 512 KiB, which is 524,288 bytes. Notes of kManifestBytes
    // pass the cap once the JSON around them is added. The nested arrays are well-formed and small
    // enough, so their depth alone makes the manifest fail.
    const Case cases[] = {
        {"long notes within the cap", Reply::json(200, manifest("9.2.0", {{"notes", std::string(400'000, 'n')}})), ""},
        {"longer than the cap", Reply::json(200, manifest("9.2.0", {{"notes", std::string(update::kManifestBytes, 'n')}})),
         tooLarge},
        {"endless", Reply::endless_body(200, R"({"version":"9.2.0","notes":")", "nouveautés "), tooLarge},
        {"10,000 levels", Reply::text(200, R"({"version":"9.2.0","notes":)" + fakes::nested_arrays(10'000) + "}",
                                      "application/json"),
         notJson},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.set("/hostile.json", c.reply);
        auto got = run(section({"/hostile.json"}));
        if (c.message.empty()) {
            ASSERT_TRUE(got && *got) << (got ? "no update" : got.error());
            EXPECT_EQ((*got)->version, "9.2.0");
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.message);
            // The first case succeeds and replaces 9.0.0 with 9.2.0, so from the second case on it
            // is that update which has to survive.
            EXPECT_TRUE(kept());
        }
        if (c.reply.endless) {
            // The server may push more into the socket buffers than the client reads, so the bound
            // is loose: 32 MiB, 64 times the cap. The server was given a copy of the reply, and
            // the counter is reached through the pointer that the copies share.
            EXPECT_LT(c.reply.endless->sent.load(), std::uint64_t{32} << 20) << "read on past its cap";
        }
    }
}

TEST_F(UpdateCheck, OnlyTheManualProxyIsGivenAndItsPasswordStaysOutOfTheAddress) {
    using Use = tolapi::ClientSettings::ProxyUse;
    auto& env = fakes::TestEnv::get();
    // The password contains ':' and '@', which separate the parts of an address. Written into
    // proxyUrl unescaped they would move the host, so user and password are expected in fields of
    // their own.
    env.settings({.mode = "manual", .kind = "http", .host = "proxy.lan", .port = 3128, .auth = true, .username = "alice"}, "s3cr:t@");
    auto u = update::build_updater(section({"/latest.json"}), "8.0.1");
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->client.proxyUse, Use::manual);
    EXPECT_EQ(u->client.proxyUrl, "http://proxy.lan:3128");
    EXPECT_EQ(u->client.proxyUser, "alice");
    EXPECT_EQ(u->client.proxyPassword, "s3cr:t@");
    EXPECT_EQ(u->client.timeout, std::chrono::seconds(60));
    // Both other modes give Use::system with an empty address. The password is still in the
    // settings, and it must not reach a client that has no manual proxy.
    for (options::Proxy proxy : {options::Proxy{.mode = "direct"}, options::Proxy{.mode = "system"}}) {
        env.settings(proxy, "s3cr:t@");
        u = update::build_updater(section({"/latest.json"}), "8.0.1");
        ASSERT_TRUE(u);
        EXPECT_EQ(u->client.proxyUse, Use::system) << proxy.mode;
        EXPECT_EQ(u->client.proxyUrl, "") << proxy.mode;
        EXPECT_FALSE(u->client.proxyPassword) << proxy.mode;
    }
}

TEST(UpdateVersion, PrecedenceFollowsSemanticVersioning) {
    // Each is below the next.
    const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0"};
    // Neighbours are compared in both directions, so a comparison that is right one way round only
    // is caught. Among the pairs, beta.2 is below beta.11 because numbers compare as numbers, and
    // alpha.1 is below alpha.beta because a number ranks below a word.
    for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = update::parse_version(ordered[i]), b = update::parse_version(ordered[i + 1]);
        ASSERT_TRUE(a && b) << ordered[i];
        EXPECT_TRUE(update::compare(*a, *b) < 0) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_TRUE(update::compare(*b, *a) > 0) << ordered[i + 1] << " > " << ordered[i];
    }
    EXPECT_TRUE(update::compare(*update::parse_version("1.2.3+a"), *update::parse_version("1.2.3+b")) == 0);
    // The parser is strict: three numbers, no leading "v", no leading zeros (not in a numeric
    // prerelease part either), and no empty part after '-' or '+'.
    for (const char* bad : {"1.2", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1..3", "1.2.3.4", ""})
        EXPECT_FALSE(update::parse_version(bad)) << bad;
}

TEST(UpdateSignature, BothFormsVerifyAndEveryChangeIsRefused) {
    auto& key = signing_key();
    auto pub = update::read_public_key(key.public_key_base64());
    ASSERT_TRUE(pub) << pub.error();
    // The key is accepted as the base64 text of the configuration and as the content of a public
    // key file.
    ASSERT_TRUE(update::read_public_key(key.public_file()));
    const std::string data = "le paquet\n";
    // The legacy form signs the data itself and the other one its hash, so prehashed must be the
    // opposite of legacy. The signature is read from base64 here and as plain text further down;
    // read_signature takes both.
    for (bool legacy : {false, true}) {
        auto sig = update::read_signature(fakes::base64(key.sign(data, "timestamp:1\tversion:9.0.0", legacy)));
        ASSERT_TRUE(sig) << sig.error();
        EXPECT_EQ(sig->prehashed, !legacy);
        // A successful verification returns the trusted comment, so the version is taken from text
        // that the signature covers.
        auto comment = update::verify(*pub, *sig, data);
        ASSERT_TRUE(comment) << comment.error();
        EXPECT_EQ(update::signed_version(*comment), "9.0.0");
        EXPECT_EQ(update::verify(*pub, *sig, "le paquet!").error(), "The signature verification failed");
        // The data is intact and only the comment differs. If this passed, a package signed for
        // 9.0.0 could be announced as 9.9.9.
        auto edited = *sig;
        edited.trustedComment = "timestamp:1\tversion:9.9.9";
        EXPECT_FALSE(update::verify(*pub, edited, data)) << "an edited trusted comment";
    }
    fakes::MinisignKey other;
    auto foreign = update::read_signature(other.sign(data, "version:9.0.0"));
    ASSERT_TRUE(foreign);
    // The key does not match, and that has its own message, distinct from the one for changed
    // data.
    EXPECT_EQ(update::verify(*pub, *foreign, data).error(), "The signature was created with a different key than the one provided");
    // A comment without a version field gives no value; whether that is acceptable is decided by
    // requireSignedVersion during the installation.
    EXPECT_FALSE(update::signed_version("timestamp:1\tfile:x.zip"));
}

}  // namespace
}  // namespace tolvix
