/*
 * Runs the settings operations by name, as the page would call them, and compares their JSON
 * answers, their refusals and the files they leave on disk. The options, the credential store, the
 * interface language and the webview version live outside the fixture, so it sets them up before a
 * test and puts them back afterwards. Inside a test the calls build on one another: a value saved
 * by one is read back or removed by the next. The legacy cases work through marker files, and the
 * network cases probe loopback addresses, so that failures come from the machine itself.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "core/options/options.h"
#include "core/options/options_testing.h"
#include "i18n/i18n.h"
#include "ops/app_facts.h"
#include "ops_fixture.h"
#include "platform/credentials.h"

namespace tolvix::test {
namespace {

namespace fs = std::filesystem;
using api::Json;

// Gives a test its own options folder, log folder and in-memory credential store on top of the
// common operations fixture.
class AppSettings : public OpsFixture {
protected:
    // The options are reset before loading, so nothing an earlier test saved remains. The memory
    // store is installed before the load, so it is in place before a test can save a proxy
    // password.
    void SetUp() override {
        OpsFixture::SetUp();
        options::testing::reset();
        platform::set_credentials(secrets);
        options::load(dir.path() / "config", dir.path() / "logs");
    }
    // Undoes the process-wide settings here and not in the tests, so they are restored even when
    // an assertion ends a test early. French is the language the other tests expect in their
    // messages.
    void TearDown() override {
        OpsFixture::TearDown();
        options::testing::reset();
        platform::set_credentials(nullptr);
        i18n::set_english(false);
        api::set_webview_version(std::nullopt);
    }

    // The data folder that app_info reports, and the place where the legacy marker files are
    // looked for. It is the parent of the work folder, as the tests that change call.work_folder
    // show.
    fs::path app() const { return dir.path() / "app"; }

    // GoogleTest builds a new fixture object for each test, so each one starts with an empty
    // store.
    std::shared_ptr<platform::MemoryCredentialStore> secrets = std::make_shared<platform::MemoryCredentialStore>();
};

// The key count is checked again once values are missing: the page can rely on the seven keys
// being there, with null for what is unknown.
TEST_F(AppSettings, AppInfoHasItsSevenKeys) {
    Json info = ok("app_info");
    ASSERT_EQ(info.size(), 7u);
    EXPECT_EQ(info["version"], "8.0.1");
    EXPECT_EQ(info["build"], "version optimisée");
    EXPECT_TRUE(info["os"].is_string() && !info["os"].get<std::string>().empty());
    EXPECT_EQ(info["webview"], Json(nullptr));
    EXPECT_EQ(info["dataDir"], app().string());
    EXPECT_EQ(info["logDir"], (dir.path() / "logs").string());
    EXPECT_TRUE(info["userAgent"].get<std::string>().starts_with("Tolvix/8.0.1 ("));

    // The webview version is null until it is set from outside, then it is returned as given.
    api::set_webview_version("2.44.0");
    EXPECT_EQ(ok("app_info")["webview"], "2.44.0");

    // What cannot be found is null, never a failure.
    options::testing::reset();
    // A bare folder name has no parent, so there is no data folder to report. The reset just
    // before removes the log folder in the same way.
    call.work_folder = "work";
    info = ok("app_info");
    EXPECT_EQ(info.size(), 7u);
    EXPECT_EQ(info["dataDir"], Json(nullptr));
    EXPECT_EQ(info["logDir"], Json(nullptr));
}

// The operation answers the language it settled on. Spaces around the code and its case do not
// matter, and a region after "-" or "_" is dropped: "en_US" gives "en". Whatever is not English
// falls back to French, including "de", the empty text and "english", which merely begins with
// "en".
TEST_F(AppSettings, LanguageCodes) {
    struct Case {
        const char* locale;
        const char* lang;
    } cases[] = {{"EN", "en"}, {"en-GB", "en"}, {"en_US", "en"}, {"  en ", "en"}, {"fr-FR", "fr"},
                 {"de", "fr"}, {"english", "fr"}, {"", "fr"},     {"en", "en"},    {"fr", "fr"}};
    for (const auto& c : cases) EXPECT_EQ(ok("i18n_set", Json{{"locale", c.locale}}.dump()), c.lang) << c.locale;

    // The language of a refusal shows which language is in force. The second refusal is still in
    // English, so the refused null before it did not change the language.
    ok("i18n_set", R"({"locale": "en"})");
    EXPECT_TRUE(err("i18n_set", "null").starts_with("Invalid parameters: "));
    EXPECT_TRUE(err("i18n_set", R"({"locale": 1})").starts_with("Invalid parameters: "));
    ok("i18n_set", R"({"locale": "fr"})");
    EXPECT_TRUE(err("i18n_set", "{}").starts_with("Paramètres invalides : "));
}

// Values out of range are corrected on saving instead of refused: the startup "recents" becomes
// "home" and 0 months becomes 1, while a plain folder path is kept as it is.
TEST_F(AppSettings, OptionsAreStoredNormalised) {
    Json got = ok("options_get");
    EXPECT_EQ(got["options"]["startup"], "home");
    EXPECT_EQ(got["hasProxyPassword"], false);
    EXPECT_EQ(got["logDir"], (dir.path() / "logs").string());

    Json edited = got["options"];
    edited["startup"] = "recents";
    edited["anonymize"]["months"] = 0;
    edited["campaignsFolder"] = "/srv/campagnes";
    Json saved = ok("options_set", Json{{"options", edited}}.dump());
    EXPECT_EQ(saved["options"]["startup"], "home");
    EXPECT_EQ(saved["options"]["anonymize"]["months"], 1);
    EXPECT_EQ(saved["options"]["campaignsFolder"], "/srv/campagnes");
    // Reading again must give exactly what the saving call answered, so the page can use that
    // answer without a second call.
    EXPECT_EQ(ok("options_get")["options"], saved["options"]);
    EXPECT_TRUE(fs::exists(dir.path() / "config" / "options.json"));

    // Missing keys take their defaults.
    EXPECT_EQ(ok("options_set", R"({"options": {}})")["options"]["campaignsFolder"], "");
}

// An absent password and a null one both leave the stored password alone, and an empty text
// removes it. The steps run in this order because the removal needs a password that survived the
// earlier calls.
TEST_F(AppSettings, ProxyPasswordKeptRemovedOrReplaced) {
    Json options = ok("options_get")["options"];
    EXPECT_EQ(ok("options_set", Json{{"options", options}, {"proxyPassword", "s3cret"}}.dump())["hasProxyPassword"], true);
    EXPECT_EQ(ok("options_set", Json{{"options", options}}.dump())["hasProxyPassword"], true);
    EXPECT_EQ(ok("options_set", Json{{"options", options}, {"proxyPassword", nullptr}}.dump())["hasProxyPassword"], true);
    Json reply = ok("options_set", Json{{"options", options}, {"proxyPassword", ""}}.dump());
    EXPECT_EQ(reply["hasProxyPassword"], false);
    // The page learns that a password exists through the flag alone; the returned proxy options
    // carry no password key.
    EXPECT_FALSE(reply["options"]["proxy"].contains("password"));
}

// A manual proxy needs a bare host name: an empty host and one with a scheme get different
// messages.
TEST_F(AppSettings, RefusedOptionsChangeNothing) {
    Json options = ok("options_get")["options"];
    Json manual = options;
    manual["proxy"]["mode"] = "manual";
    manual["proxy"]["host"] = "";
    EXPECT_EQ(err("options_set", Json{{"options", manual}}.dump()), "Indiquez le serveur et le port du proxy.");
    manual["proxy"]["host"] = "http://proxy.example";
    EXPECT_EQ(err("options_set", Json{{"options", manual}}.dump()),
              "Serveur de proxy invalide : indiquez seulement son nom ou son adresse (sans http://).");
    // Compared with the options read at the start, so neither refused call may have stored part of
    // its changes.
    EXPECT_EQ(ok("options_get")["options"], options);
    // A wrong type is refused, unlike an unsuitable value of the right type, which is normalised:
    // startup 3 fails here, while "recents" is turned into "home" elsewhere.
    for (const char* args : {"{}", "null", R"({"options": {"startup": 3}})", R"({"options": {}, "proxyPassword": 1})"})
        EXPECT_TRUE(err("options_set", args).starts_with("Paramètres invalides : ")) << args;
}

// An absent sender and a blank one both remove the account's entry and leave the other accounts
// alone. Once the last entry is gone the map is an empty object, not null. The account itself is
// required.
TEST_F(AppSettings, DefaultSenderSetAndRemoved) {
    Json set = ok("default_sender_set", R"({"account": "acme@api.example", "sender": "SHOP"})");
    EXPECT_EQ(set["options"]["defaultSenders"], (Json{{"acme@api.example", "SHOP"}}));
    EXPECT_EQ(set["hasProxyPassword"], false);
    ok("default_sender_set", R"({"account": "other@api.example", "sender": "OTHER"})");
    EXPECT_EQ(ok("default_sender_set", R"({"account": "acme@api.example"})")["options"]["defaultSenders"],
              (Json{{"other@api.example", "OTHER"}}));
    EXPECT_EQ(ok("default_sender_set", R"({"account": "other@api.example", "sender": "  "})")["options"]["defaultSenders"],
              Json::object());
    EXPECT_EQ(ok("options_get")["options"]["defaultSenders"], Json::object());
    EXPECT_TRUE(err("default_sender_set", R"({"sender": "SHOP"})").starts_with("Paramètres invalides : "));
}

// The rollback follows the "replaced" marker alone, while the notice also needs the "hidden"
// marker to be absent. With both files present the answer is no notice but a rollback; with the
// hidden one alone, neither.
TEST_F(AppSettings, LegacyStatusFromTheMarkers) {
    struct Case {
        bool replaced;
        bool hidden;
        bool notice;
        bool rollback;
    } cases[] = {{false, false, false, false}, {true, false, true, true}, {true, true, false, true}, {false, true, false, false}};
    for (const auto& c : cases) {
        // The cases share one folder, so both markers are cleared first. Removing a file that does
        // not exist is not an error.
        fs::remove(app() / "legacy-replaced.txt");
        fs::remove(app() / "legacy-notice-hidden.txt");
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before the operation looks for it.
        if (c.replaced) std::ofstream(app() / "legacy-replaced.txt") << "1";
        if (c.hidden) std::ofstream(app() / "legacy-notice-hidden.txt") << "1";
        EXPECT_EQ(ok("legacy_status"), (Json{{"notice", c.notice}, {"rollback", c.rollback}}))
            << c.replaced << c.hidden;
    }
    // A folder of that name is no marker.
    fs::remove(app() / "legacy-replaced.txt");
    // The last case left this marker behind. If it stayed, the notice would be false whatever the
    // folder below is taken for.
    fs::remove(app() / "legacy-notice-hidden.txt");
    fs::create_directory(app() / "legacy-replaced.txt");
    EXPECT_EQ(ok("legacy_status"), (Json{{"notice", false}, {"rollback", false}}));
}

// A dismissal may come before the application is marked as replaced, and may be repeated. The file
// holds "1" and not "11" after two calls, so it is rewritten and not appended to.
TEST_F(AppSettings, NoticeDismissedInAdvanceStaysDismissed) {
    const fs::path hidden = app() / "legacy-notice-hidden.txt";
    EXPECT_EQ(ok("legacy_notice_dismiss"), true);
    EXPECT_EQ(ok("legacy_notice_dismiss"), true);
    std::ifstream in(hidden, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1");
    std::ofstream(app() / "legacy-replaced.txt") << "1";
    EXPECT_EQ(ok("legacy_status"), (Json{{"notice", false}, {"rollback", true}}));
}

// The missing parent folder is not created. The refusal names the full path of the marker and the
// system's reason.
TEST_F(AppSettings, NoticeThatCannotBeWritten) {
    call.work_folder = dir.path() / "missing" / "work";
    const fs::path hidden = dir.path() / "missing" / "legacy-notice-hidden.txt";
    EXPECT_EQ(err("legacy_notice_dismiss"),
              "Réglage non enregistré (" + hidden.string() + ") : No such file or directory");
    // With a bare work folder name, for which app_info reports no data folder, the dismissal still
    // answers true.
    call.work_folder = "work";
    EXPECT_EQ(ok("legacy_notice_dismiss"), true);
}

TEST_F(AppSettings, NetworkDiagnoseAnswersOneRowPerTargetThenThePort) {
    // A socket that holds a loopback port, as another program would hold the sign-in's.
    int taker = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so the system picks a free one and the test cannot
    // collide with a fixed port already in use.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(taker, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(taker, reinterpret_cast<sockaddr*>(&a), &len);
    // The port comes back in network byte order and must be converted before it is written as
    // text.
    std::string port = std::to_string(ntohs(a.sin_port));

    // The socket stays open until the answer is there, otherwise the port would be free again when
    // it is tried.
    Json rows = ok("network_diagnose", R"({"proxy": {"mode": "direct"}, "callbackPort": )" + port +
                                           R"(, "targets": [{"name": "Fermé", "url": "http://127.0.0.1:1/"},
                                                            {"name": "Mal formé", "url": "pas une adresse"}]})");
    ::close(taker);
    // Two targets give two rows in their order, and the callback port adds a third at the end.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Json{{"name", "Fermé"}, {"url", "http://127.0.0.1:1/"}, {"ok", false}, {"ms", nullptr},
                             {"message", "Connexion impossible : pare-feu, proxy ou accès à internet en cause."}}));
    EXPECT_EQ(rows[1]["name"], "Mal formé");
    // A malformed address gives a failed row of its own and does not refuse the whole call.
    EXPECT_TRUE(rows[1]["message"].get<std::string>().starts_with("Échec : ")) << rows[1];
    EXPECT_EQ(rows[2]["url"], "127.0.0.1:" + port);
    EXPECT_EQ(rows[2]["ok"], false);
    EXPECT_TRUE(rows[2]["message"].get<std::string>().starts_with("Déjà pris par un autre programme")) << rows[2];

    // Without a callback port there is no port row, so an empty list of targets gives an empty
    // array. Leaving the list out is refused.
    EXPECT_EQ(ok("network_diagnose", R"({"proxy": {}, "targets": []})"), Json::array());
    EXPECT_EQ(err("network_diagnose", R"({"proxy": {}})"), "Paramètres invalides : missing field `targets`");
}

// The page names the build's own servers; a run pointed at others (--service-url, --issuer-url, another update
// manifest) probes those, and each row shows the address it tried.
TEST_F(AppSettings, NetworkDiagnoseProbesTheServersInUse) {
    const std::string closed = "http://127.0.0.1:1";
    // The pairs map a built-in address to the one in use, with the final slash on one side, then
    // on the other, then on neither, so the joining is tried in these forms.
    call.addresses_in_use = {{"https://api.dravem.com", closed + "/v1/"},
                             {"https://account.dravem.com/", closed},
                             {"https://telechargement.dravem.com/desktop/tolvix/latest.json", closed + "/latest.json?v=8.0.1"}};
    Json rows = ok("network_diagnose", R"({"proxy": {"mode": "direct"}, "targets": [
        {"name": "Compte", "url": "https://account.dravem.com/.well-known/jwks.json"},
        {"name": "API", "url": "https://api.dravem.com/doc/"},
        {"name": "Mises à jour", "url": "https://telechargement.dravem.com/desktop/tolvix/latest.json"},
        {"name": "Voisin", "url": "https://api.dravem.com.invalid/doc/"}]})");
    ASSERT_EQ(rows.size(), 4u);
    // The rest of the path is joined with a single slash: "/v1/" and "/doc/" give "/v1/doc/", not
    // "/v1//doc/". An address that matches in full becomes the one in use, query included.
    EXPECT_EQ(rows[0]["url"], closed + "/.well-known/jwks.json");
    EXPECT_EQ(rows[1]["url"], closed + "/v1/doc/");
    EXPECT_EQ(rows[2]["url"], closed + "/latest.json?v=8.0.1");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rows[i]["message"], "Connexion impossible : pare-feu, proxy ou accès à internet en cause.") << rows[i];
    // The match has to stop at the end of the host, so a longer host name keeps its own address.
    EXPECT_EQ(rows[3]["url"], "https://api.dravem.com.invalid/doc/") << "another host that only begins with the same name";
}

}  // namespace
}  // namespace tolvix::test
