#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "core/options/diagnostic_log.h"
#include "core/options/options.h"
#include "core/options/options_testing.h"
#include "i18n/i18n.h"
#include "platform/credentials.h"
#include "temp_dir.h"

namespace tolvix {
namespace {

namespace fs = std::filesystem;
using options::AppOptions;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        options::testing::reset();
        platform::set_credentials(secrets);
    }
    void TearDown() override {
        options::testing::reset();
        platform::set_credentials(nullptr);
    }
    void load() { options::load(dir.path() / "config", dir.path() / "logs"); }
    fs::path file() const { return dir.path() / "config" / "options.json"; }

    test::TempDir dir;
    std::shared_ptr<platform::MemoryCredentialStore> secrets = std::make_shared<platform::MemoryCredentialStore>();
};

TEST(OptionsFile, TextsThatReadAsRecords) {
    struct Case {
        std::string_view text;
        AppOptions (*expected)();
    };
    auto defaults = [] { return options::default_options(); };
    for (const auto& c : std::initializer_list<Case>{
             {"{}", defaults},
             {"  {\"unknown\": [1, {\"x\": null}], \"proxy\": {\"mode\": \"manual\", \"other\": 1}}\n",
              [] {
                  auto r = options::default_options();
                  r.proxy.mode = "manual";
                  return r;
              }},
             {R"({"anonymize": {"months": 0}, "startup": "recents"})",
              [] {
                  auto r = options::default_options();
                  r.anonymize.months = 0;  // kept as read until the next save
                  r.startup = "recents";
                  return r;
              }},
             {R"(["new", "/tmp", false, [true, 6], true])",
              [] {
                  auto r = options::default_options();
                  r.startup = "new";
                  r.campaignsFolder = "/tmp";
                  r.autoSaveOnSend = false;
                  r.anonymize.enabled = true;
                  r.anonymize.months = 6;
                  r.diagnosticLog = true;
                  return r;
              }},
             {R"({"defaultSenders": {"a@h": "X", "a@h": "Y"}, "proxy": {"port": 65535}})",
              [] {
                  auto r = options::default_options();
                  r.defaultSenders = {{"a@h", "Y"}};
                  r.proxy.port = 65535;
                  return r;
              }},
         }) {
        auto read = options::parse_file_text(c.text);
        ASSERT_TRUE(read) << c.text << ": " << read.error();
        EXPECT_EQ(*read, c.expected()) << c.text;
    }
}

TEST(OptionsFile, TextsRefusedAsAWhole) {
    for (std::string_view text : {
             "",
             "\xEF\xBB\xBF{}",
             R"({"startup": "new", "startup": "last"})",
             R"({"proxy": {"port": 1, "port": 2}})",
             R"([true, "x", true, {"ask": true, "ask": false}])",
             R"({"proxy": {"port": "8080"}})",
             R"({"proxy": {"port": 65536}})",
             R"({"anonymize": {"months": -1}})",
             R"({"anonymize": {"months": 1.5}})",
             R"({"anonymize": {"months": 4294967296}})",
             R"({"startup": null})",
             R"({"proxy": null})",
             R"({"autoSaveOnSend": "true"})",
             R"({"defaultSenders": {"a": 1}})",
             R"({"defaultSenders": []})",
             R"({"startup": "home"} x)",
             R"({"startup": "home"}{})",
             R"(["home", "", true, {}, false, {}, true, {}, 9])",
             "{\"startup\": \"\xC3\x28\"}",
             "null",
             "42",
         }) {
        EXPECT_FALSE(options::parse_file_text(text)) << text;
    }
}

// Runs `work` in a child whose address space may grow by `headroom` only; answers the child's exit code, 3 when
// it threw (an allocation failed), or -signal when it died.
int run_capped(std::size_t headroom, const std::function<int()>& work) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        rlimit cap{};
        cap.rlim_cur = cap.rlim_max = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + headroom;
        ::setrlimit(RLIMIT_AS, &cap);
        int code = 3;
        try {
            code = work();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(OptionsFile, DeepNestingIsRefusedAsAWholeWithLittleMemory) {
    auto arrays = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    auto objects = [](std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += "{\"a\":";
        return text + "0" + std::string(n, '}');
    };
    const std::string limit = "recursion limit exceeded (more than 128 nested levels)";
    struct Case {
        std::string name, text;
        bool overLimit;
    };
    const Case cases[] = {
        {"128 arrays", arrays(128), false},  // refused too, but as a record of the wrong type
        {"129 arrays", arrays(129), true},
        {"40,000 arrays", arrays(40'000), true},
        {"200,000 arrays", arrays(200'000), true},
        {"40,000 objects", objects(40'000), true},
    };
    for (const Case& c : cases) {
        int code = run_capped(64u << 20, [&] {
            auto read = options::parse_file_text(c.text);
            if (read) return 1;
            return (read.error() == limit) == c.overLimit ? 0 : 2;
        });
        EXPECT_EQ(code, 0) << c.name << " (1: read, 2: another refusal, 3: out of memory, < 0: the reader died)";
    }
}

TEST(OptionsFile, WriterLayoutByteForByte) {
    auto r = options::default_options();
    r.campaignsFolder = "C:\\Campagnes \"été\"\t\x01";
    r.defaultSenders = {{"b@api", "ZED"}, {"a@api", "ACME"}};
    EXPECT_EQ(options::to_file_text(r),
              "{\n"
              "  \"startup\": \"home\",\n"
              "  \"campaignsFolder\": \"C:\\\\Campagnes \\\"été\\\"\\t\\u0001\",\n"
              "  \"autoSaveOnSend\": true,\n"
              "  \"anonymize\": {\n"
              "    \"enabled\": false,\n"
              "    \"months\": 12,\n"
              "    \"ask\": true\n"
              "  },\n"
              "  \"diagnosticLog\": false,\n"
              "  \"proxy\": {\n"
              "    \"mode\": \"system\",\n"
              "    \"kind\": \"http\",\n"
              "    \"host\": \"\",\n"
              "    \"port\": 8080,\n"
              "    \"auth\": false,\n"
              "    \"username\": \"\"\n"
              "  },\n"
              "  \"checkUpdates\": true,\n"
              "  \"defaultSenders\": {\n"
              "    \"a@api\": \"ACME\",\n"
              "    \"b@api\": \"ZED\"\n"
              "  }\n"
              "}");
    EXPECT_THAT(options::to_file_text(options::default_options()), ::testing::HasSubstr("\"defaultSenders\": {}\n}"));
    auto back = options::parse_file_text(options::to_file_text(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
}

TEST_F(OptionsTest, LoadTakesDefaultsWhenMissingOrRefused) {
    EXPECT_EQ(options::current(), options::default_options());  // before load
    EXPECT_FALSE(options::log_dir());
    fs::create_directories(dir.path() / "config");
    write_all(file(), "\xEF\xBB\xBF{\"startup\": \"new\"}");
    load();
    EXPECT_EQ(options::current(), options::default_options());
    EXPECT_EQ(read_all(file()), "\xEF\xBB\xBF{\"startup\": \"new\"}");  // untouched
    EXPECT_EQ(options::log_dir(), dir.path() / "logs");
    options::load(dir.path() / "other", dir.path() / "other");  // the first paths stay
    EXPECT_EQ(options::settings_path(), file());
}

TEST_F(OptionsTest, SaveNormalisesTheRecord) {
    load();
    AppOptions r;
    r.startup = "recents";
    r.anonymize.months = 500;
    r.proxy.mode = "MANUAL";  // not "manual": no proxy check
    r.proxy.kind = "SOCKS5";
    r.proxy.host = " \u00A0proxy.local\t";
    r.proxy.username = "  jean ";
    r.defaultSenders = {{" a@h ", " ACME "}, {"a@h", "LATER"}, {"b@h", "  "}, {"  ", "X"}};
    auto saved = options::save(r, std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->startup, "home");
    EXPECT_EQ(saved->anonymize.months, 120u);
    EXPECT_EQ(saved->proxy.mode, "system");
    EXPECT_EQ(saved->proxy.kind, "http");
    EXPECT_EQ(saved->proxy.host, "proxy.local");
    EXPECT_EQ(saved->proxy.username, "jean");
    // " a@h " sorts before "a@h", so "a@h" is the later key once both are trimmed.
    EXPECT_EQ(saved->defaultSenders, (std::map<std::string, std::string>{{"a@h", "LATER"}}));
    EXPECT_EQ(options::current(), *saved);
    EXPECT_EQ(read_all(file()), options::to_file_text(*saved));

    r = options::default_options();
    r.anonymize.months = 0;
    EXPECT_EQ(options::save(r, std::nullopt)->anonymize.months, 1u);
}

TEST_F(OptionsTest, ManualProxyChecks) {
    load();
    struct Case {
        std::string host;
        std::uint16_t port;
        std::string_view error;  // empty: accepted
    };
    const std::string_view missing = "Indiquez le serveur et le port du proxy.";
    const std::string_view invalid =
        "Serveur de proxy invalide : indiquez seulement son nom ou son adresse (sans http://).";
    for (const auto& c : std::initializer_list<Case>{
             {"  proxy.local  ", 3128, ""},
             {"proxy.local:3128", 3128, ""},
             {"[::1]", 8080, ""},
             {"proxy.local", 0, missing},
             {"   ", 8080, missing},
             {"http://proxy.local", 8080, invalid},
             {"user@proxy.local", 8080, invalid},
             {"proxy local", 8080, invalid},
             {"proxy\nlocal", 8080, invalid},
         }) {
        AppOptions r;
        r.proxy.mode = "manual";
        r.proxy.host = c.host;
        r.proxy.port = c.port;
        auto before = options::current();
        auto saved = options::save(r, "secret");
        if (c.error.empty()) {
            EXPECT_TRUE(saved) << c.host;
        } else {
            ASSERT_FALSE(saved) << c.host;
            EXPECT_EQ(saved.error(), c.error) << c.host;
            EXPECT_EQ(options::current(), before) << c.host;
        }
    }
}

TEST_F(OptionsTest, PasswordArgument) {
    load();
    ASSERT_TRUE(options::save({}, "p@ss wörd "));
    EXPECT_EQ(options::proxy_password(), "p@ss wörd ");  // as given, not trimmed
    ASSERT_TRUE(options::save({}, std::nullopt));
    EXPECT_TRUE(options::has_proxy_password());
    ASSERT_TRUE(options::save({}, ""));
    EXPECT_FALSE(options::has_proxy_password());
    ASSERT_TRUE(options::save({}, ""));  // deleting nothing is fine
    EXPECT_THAT(read_all(file()), ::testing::Not(::testing::HasSubstr("p@ss")));
}

TEST_F(OptionsTest, PasswordFailures) {
    load();
    auto saved = options::save({}, std::string(1281, 'x'));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(),
              "Mot de passe du proxy non enregistré : le texte dépasse la taille permise par le trousseau (2\u202F560 octets)");
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(options::save({}, std::string(1280, 'x')));

    secrets->fail_with(platform::CredentialError{platform::CredentialFault::unavailable, "org.freedesktop.DBus.Error.ServiceUnknown"});
    AppOptions r;
    r.startup = "new";
    saved = options::save(r, "other");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Trousseau indisponible : org.freedesktop.DBus.Error.ServiceUnknown");
    EXPECT_EQ(options::current().startup, "home");
    EXPECT_TRUE(options::save(r, std::nullopt));  // without a password the store is not reached
    i18n::set_english(true);
    saved = options::save(r, "other");
    i18n::set_english(false);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Keyring unavailable: org.freedesktop.DBus.Error.ServiceUnknown");
}

TEST_F(OptionsTest, FailedWriteChangesNothing) {
    // Failures that also stop root: a folder path through a regular file, a folder where options.json goes.
    load();
    ASSERT_TRUE(options::save({}, "old"));

    fs::create_directories(dir.path() / "blocked");
    write_all(dir.path() / "blocked" / "file", "x");
    AppOptions r;
    r.startup = "last";
    {
        options::testing::reset();
        options::load(dir.path() / "blocked" / "file" / "config", dir.path() / "logs");
        auto saved = options::save(r, "new");
        ASSERT_FALSE(saved);
        EXPECT_THAT(saved.error(), ::testing::StartsWith("Options non enregistrées : "));
        EXPECT_EQ(options::proxy_password(), "old");  // the previous secret is back
        EXPECT_EQ(options::current().startup, "home");
    }
    options::testing::reset();
    fs::remove(file());
    fs::create_directories(file() / "inside");
    load();
    auto saved = options::save(r, "");
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error(), ::testing::StartsWith("Options non enregistrées : "));
    EXPECT_EQ(options::proxy_password(), "old");  // the deletion was undone
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir.path() / "config")) left.push_back(entry.path().filename());
    EXPECT_THAT(left, ::testing::ElementsAre("options.json"));  // no temporary file stays
}

TEST_F(OptionsTest, DefaultSenderSetAndRemoved) {
    load();
    ASSERT_TRUE(options::set_default_sender(" u1@api ", " ACME "));
    ASSERT_TRUE(options::set_default_sender("u2@api", "ZED"));
    EXPECT_EQ(options::current().defaultSenders,
              (std::map<std::string, std::string>{{"u1@api", "ACME"}, {"u2@api", "ZED"}}));
    ASSERT_TRUE(options::set_default_sender("u1@api", "   "));
    ASSERT_TRUE(options::set_default_sender("u2@api ", std::nullopt));
    ASSERT_TRUE(options::set_default_sender("nobody", std::nullopt));
    EXPECT_TRUE(options::current().defaultSenders.empty());
    EXPECT_THAT(read_all(file()), ::testing::HasSubstr("\"defaultSenders\": {}"));
}

TEST_F(OptionsTest, UpdaterProxyKeepsCredentialsOutOfTheAddress) {
    load();
    EXPECT_FALSE(options::updater_proxy_url());
    AppOptions r;
    r.proxy.mode = "direct";
    ASSERT_TRUE(options::save(r, std::nullopt));
    EXPECT_FALSE(options::updater_proxy_url());

    r.proxy = {"manual", "socks5", "10.0.0.1", 1080, false, "jean"};
    ASSERT_TRUE(options::save(r, std::nullopt));
    auto endpoint = options::updater_proxy_url();
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->url, "socks5h://10.0.0.1:1080");
    EXPECT_FALSE(endpoint->username);

    r.proxy = {"manual", "http", "proxy.local", 3128, true, "jean@corp"};
    ASSERT_TRUE(options::save(r, std::nullopt));
    endpoint = options::updater_proxy_url();
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->url, "http://proxy.local:3128");
    EXPECT_EQ(endpoint->username, "jean@corp");
    EXPECT_FALSE(endpoint->password);  // user name alone

    ASSERT_TRUE(options::save(r, "p:ss@/x"));
    endpoint = options::updater_proxy_url();
    EXPECT_EQ(endpoint->url, "http://proxy.local:3128");
    EXPECT_EQ(endpoint->password, "p:ss@/x");
}

TEST_F(OptionsTest, SettingsReplyShape) {
    load();
    ASSERT_TRUE(options::save({}, "x"));
    auto reply = options::settings_reply(options::current());
    EXPECT_EQ(reply["options"]["proxy"]["port"], 8080);
    EXPECT_EQ(reply["options"]["defaultSenders"], nlohmann::json::object());
    EXPECT_EQ(reply["hasProxyPassword"], true);
    EXPECT_EQ(reply["logDir"], (dir.path() / "logs").string());
    auto back = options::from_json(reply["options"]);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, options::current());
    options::testing::reset();
    EXPECT_TRUE(options::settings_reply(options::current())["logDir"].is_null());
}

TEST_F(OptionsTest, ConcurrentSavesAndLinesStayWhole) {
    load();
    AppOptions on;
    on.diagnosticLog = true;
    ASSERT_TRUE(options::save(on, std::nullopt));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, on] {
            for (int i = 0; i < 25; ++i) {
                AppOptions r = on;
                r.campaignsFolder = "folder-" + std::to_string(t) + "-" + std::to_string(i);
                (void)options::save(r, std::nullopt);
            }
        });
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) options::write_diagnostic_log("ligne " + std::string(300, 'a' + t));
        });
    }
    for (auto& thread : threads) thread.join();
    auto stored = options::parse_file_text(read_all(file()));
    ASSERT_TRUE(stored);
    EXPECT_THAT(stored->campaignsFolder, ::testing::MatchesRegex("folder-[0-7]-[0-9]+"));
    EXPECT_EQ(*stored, options::current());
    std::ifstream log(dir.path() / "logs" / "tolvix.log");
    int lines = 0;
    for (std::string line; std::getline(log, line); ++lines)
        EXPECT_THAT(line, ::testing::MatchesRegex(
                              "[0-9-]+ [0-9:]+ (ligne [a-h]{300}|options enregistrées \\(proxy : system\\))"));
    EXPECT_EQ(lines, 8 * 25 * 2 + 1);
}

}  // namespace
}  // namespace tolvix
