// The client settings: proxy addresses, the https check, and the proxy modes through real proxies.
#include <gtest/gtest.h>

#include "fake_service.h"
#include "proxies.h"
#include "temp_dir.h"
#include "test_env.h"
#include "tolapi/api.h"
#include "tolapi/http_settings.h"

namespace tolvix::tolapi {
namespace {

using fakes::TestEnv;

options::Proxy manual(std::string kind, std::string host, uint16_t port) {
    options::Proxy p;
    p.mode = "manual";
    p.kind = std::move(kind);
    p.host = std::move(host);
    p.port = port;
    return p;
}

TEST(ProxyUrl, SchemeFollowsTheKindExactlyAndOnlyManualGivesOne) {
    EXPECT_EQ(tolapi::proxy_url(manual("socks5", "proxy.lan", 1080)), "socks5h://proxy.lan:1080");
    EXPECT_EQ(tolapi::proxy_url(manual("SOCKS5", "proxy.lan", 1080)), "http://proxy.lan:1080");
    EXPECT_EQ(tolapi::proxy_url(manual("other", "proxy.lan", 3128)), "http://proxy.lan:3128");
    for (std::string mode : {"system", "direct", "Manual"}) {
        auto p = manual("http", "proxy.lan", 3128);
        p.mode = mode;
        EXPECT_EQ(tolapi::proxy_url(p), std::nullopt) << mode;
    }
}

TEST(ProxyCredentials, SentOnlyWithAuthAndAUserName) {
    TestEnv::get().reset();
    auto p = manual("http", "proxy.lan", 3128);
    p.auth = true;
    EXPECT_FALSE(client_builder_with_proxy(p, std::chrono::seconds(1)).proxyUser) << "no user name";
    p.username = "alice";
    auto s = client_builder_with_proxy(p, std::chrono::seconds(1));
    EXPECT_EQ(s.proxyUser, "alice");
    EXPECT_EQ(s.proxyPassword, "") << "no stored password: an empty one";
    EXPECT_FALSE(has_proxy_password());
    ASSERT_TRUE(TestEnv::get().store->write("proxy_password", "pw"));
    EXPECT_EQ(client_builder_with_proxy(p, std::chrono::seconds(1)).proxyPassword, "pw");
    EXPECT_TRUE(has_proxy_password());
}

TEST(CheckHttpsUrl, AcceptsHttpsAndLocalHttpOnly) {
    for (std::string ok : {"https://api.example.com/v1", "  https://api.example.com  ", "http://localhost:8080/x",
                           "http://127.0.0.1:1", "http://[::1]:9/", "HTTP://LOCALHOST/"})
        EXPECT_TRUE(check_https_url(ok, "de l'API")) << ok;
    for (std::string https : {"http://api.example.com", "ftp://127.0.0.1/", "http://127.0.0.2/", "file:///etc/passwd",
                              "mailto:admin@example.com", "FILE://localhost/etc/passwd", "javascript:alert(1)"}) {
        auto r = check_https_url(https, "de l'API");
        ASSERT_FALSE(r) << https;
        EXPECT_EQ(r.error(), "L'adresse de l'API doit commencer par https:// (elle reçoit vos identifiants).");
    }
    for (std::string bad : {"", "api.example.com", " :// "}) {
        auto r = check_https_url(bad, "du serveur de connexion");
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "Adresse du serveur de connexion invalide : " + bad);
    }
}

class ProxyModes : public ::testing::Test {
protected:
    void SetUp() override {
        TestEnv::get().reset();
        service.accept_token("tok");
        service.on("GET", "/user", fakes::Reply::json(200, {{"Credits", 12}}));
    }
    Result<nlohmann::json> user() { return get({service.base_url(), "tok"}, "/user"); }
    fakes::FakeService service;
    test::ScopedEnv noProxy{"NO_PROXY", nullptr}, noProxyLower{"no_proxy", nullptr};
};

TEST_F(ProxyModes, HttpProxyWithBasicAuthentication) {
    fakes::HttpProxy proxy("alice", "s3cret");
    auto p = manual("http", "127.0.0.1", static_cast<uint16_t>(proxy.port()));
    p.auth = true;
    p.username = "alice";
    TestEnv::get().settings(p, "s3cret");
    EXPECT_EQ(user(), (nlohmann::json{{"Credits", 12}}));
    TestEnv::get().settings(p, "wrong");
    auto refused = user();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("API Tolvix injoignable : ")) << refused.error();
}

TEST_F(ProxyModes, Socks5ProxyWithUserAndPassword) {
    fakes::Socks5Proxy proxy("bob", "pw");
    auto p = manual("socks5", "127.0.0.1", static_cast<uint16_t>(proxy.port()));
    p.auth = true;
    p.username = "bob";
    TestEnv::get().settings(p, "pw");
    EXPECT_TRUE(user());
    p.auth = false;
    TestEnv::get().settings(p);
    EXPECT_FALSE(user()) << "the proxy demands credentials";
}

TEST_F(ProxyModes, SystemTakesTheProxyVariablesAndDirectIgnoresThem) {
    fakes::HttpProxy proxy("alice", "s3cret");
    std::string through = "http://alice:s3cret@127.0.0.1:" + std::to_string(proxy.port());
    std::string dead = "http://127.0.0.1:" + std::to_string(fakes::free_port());
    options::Proxy system;
    options::Proxy direct;
    direct.mode = "direct";
    {
        test::ScopedEnv a("https_proxy", through.c_str()), b("HTTPS_PROXY", through.c_str());
        TestEnv::get().settings(system);
        EXPECT_TRUE(user());
    }
    test::ScopedEnv a("https_proxy", dead.c_str()), b("HTTPS_PROXY", dead.c_str());
    TestEnv::get().settings(system);
    EXPECT_FALSE(user()) << "the variables' proxy is used";
    TestEnv::get().settings(direct);
    EXPECT_TRUE(user()) << "direct switches the variables off";
}

}  // namespace
}  // namespace tolvix::tolapi
