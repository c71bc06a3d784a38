// The network diagnosis against real peers on loopback: the fake service over HTTPS, a server whose
// certificate comes from another authority, a closed port, a server that never answers, tinyproxy and
// microsocks with their credentials, and the sign-in's return port free or taken.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "fake_account.h"
#include "fake_service.h"
#include "proxies.h"
#include "temp_dir.h"
#include "test_env.h"
#include "tolapi/diagnosis.h"

namespace tolvix::tolapi {
namespace {

using fakes::TestEnv;
using namespace std::chrono_literals;

// Long enough for any loopback answer on a loaded machine; only the silent peer ever waits for it.
constexpr auto kLimit = 2s;

options::Proxy direct() {
    options::Proxy p;
    p.mode = "direct";
    return p;
}

options::Proxy manual(std::string kind, int port, std::string user = {}) {
    options::Proxy p;
    p.mode = "manual";
    p.kind = std::move(kind);
    p.host = "127.0.0.1";
    p.port = static_cast<std::uint16_t>(port);
    p.auth = !user.empty();
    p.username = std::move(user);
    return p;
}

// A loopback socket that listens and never accepts: the connection comes up, no answer ever follows.
class SilentPort {
public:
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0)
            throw std::runtime_error("cannot listen");
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SilentPort() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// HTTPS on loopback answering every GET with one status, under a certificate of the given authority; with a
// gate, the answer waits until it is released.
class Peer {
public:
    explicit Peer(const fakes::TestCa& ca, int status = 200, std::shared_ptr<fakes::Gate> gate = nullptr)
        : server_(ca.serverCert.c_str(), ca.serverKey.c_str()) {
        server_.Get(".*", [this, status, gate](const httplib::Request&, httplib::Response& res) {
            ++arrived_;
            if (gate) gate->wait();
            res.status = status;
            res.set_content("{}", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(2ms);
    }
    ~Peer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
    int arrived() const { return arrived_.load(); }

private:
    httplib::SSLServer server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> arrived_ = 0;
};

class Diagnosis : public ::testing::Test {
protected:
    void SetUp() override {
        TestEnv::get().reset();
    }
    // The account server's published keys answer 200; the service answers 401 to a call without a session.
    std::string keys() const { return account.issuer() + "/.well-known/jwks.json"; }
    std::string api() const { return service.base_url() + "/doc/"; }
    static std::string closed() { return "https://127.0.0.1:" + std::to_string(fakes::free_port()) + "/"; }

    fakes::FakeAccount account;
    fakes::FakeService service;
    test::ScopedEnv noProxy{"NO_PROXY", nullptr}, noProxyLower{"no_proxy", nullptr};
    test::ScopedEnv httpsProxy{"https_proxy", nullptr}, httpsProxyUpper{"HTTPS_PROXY", nullptr};
};

TEST_F(Diagnosis, EachOutcomeGivesItsVerdict) {
    SilentPort silent;
    Peer failing(fakes::test_ca(), 503);
    Peer stranger(fakes::other_ca());
    struct Case {
        std::string url;
        bool ok;
        bool timed;
        std::string message;  // a prefix where the client's own words follow
    };
    const std::vector<Case> cases = {
        {keys(), true, true, "Joignable."},
        {api(), true, true, "Joignable (réponse HTTP 401, normale sans être connecté)."},
        {failing.url(), false, true, "Le serveur répond, mais signale une panne (HTTP 503)."},
        {stranger.url(), false, false,
         "Certificat refusé : un proxy ou un antivirus intercepte peut-être les connexions sécurisées (SSL certificate problem"},
        {closed(), false, false, "Connexion impossible : pare-feu, proxy ou accès à internet en cause."},
        {"https://127.0.0.1:" + std::to_string(silent.port()) + "/", false, false, "Pas de réponse (délai dépassé)."},
        {"https://tolvix-nowhere.invalid/", false, false, "Nom introuvable (DNS) : pas d'accès à internet, ou adresse bloquée."},
        {"not an address", false, false, "Échec : "},
    };
    std::vector<ProbeTarget> targets;
    for (size_t i = 0; i < cases.size(); ++i) targets.push_back({"cible " + std::to_string(i), cases[i].url});

    auto rows = diagnose_network(direct(), targets, std::nullopt, kLimit);

    ASSERT_EQ(rows.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].url);
        EXPECT_EQ(rows[i].name, targets[i].name);
        EXPECT_EQ(rows[i].url, cases[i].url) << "the address comes back unchanged";
        EXPECT_EQ(rows[i].ok, cases[i].ok);
        EXPECT_EQ(rows[i].ms.has_value(), cases[i].timed) << "a time only when an answer came";
        EXPECT_TRUE(rows[i].message.starts_with(cases[i].message)) << rows[i].message;
    }
    EXPECT_TRUE(rows[3].message.ends_with(").")) << "the whole detail sits in the parentheses: " << rows[3].message;
}

TEST_F(Diagnosis, RowsKeepTheOrderOfTheTargetsWhateverTheOrderTheyEnd) {
    auto gate = std::make_shared<fakes::Gate>();
    Peer slow(fakes::test_ca(), 200, gate);
    std::vector<ProbeTarget> targets = {{"lente", slow.url()}, {"fermée", closed()}, {"rapide", keys()}};

    auto running = std::async(std::launch::async, [&] { return diagnose_network(direct(), targets, std::nullopt, 30s); });
    // Every probe is under way at once: the held one has reached the service while the others are done.
    // A probe run after another would never reach the key set while the first is held; the bound only ends
    // that failure, a met wait returns at once.
    for (int i = 0; i < 12'000 && (slow.arrived() == 0 || account.jwks_requests() == 0); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(account.jwks_requests(), 1) << "the probes run at the same time";
    EXPECT_EQ(running.wait_for(0s), std::future_status::timeout) << "the call waits for every worker";
    gate->release();
    auto rows = running.get();

    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "lente");
    EXPECT_TRUE(rows[0].ok);
    EXPECT_EQ(rows[1].name, "fermée");
    EXPECT_FALSE(rows[1].ok);
    EXPECT_EQ(rows[2].name, "rapide");
}

TEST_F(Diagnosis, AManualProxyThatDoesNotListenIsNamedOnEveryRow) {
    int dead = fakes::free_port();
    for (std::string kind : {"http", "socks5"}) {
        auto rows = diagnose_network(manual(kind, dead), {{"a", keys()}, {"b", closed()}}, std::nullopt, kLimit);
        ASSERT_EQ(rows.size(), 2u);
        for (const auto& row : rows) {
            EXPECT_FALSE(row.ok) << kind;
            EXPECT_EQ(row.message, "Le proxy 127.0.0.1:" + std::to_string(dead) + " ne répond pas, ou refuse la connexion.") << kind;
        }
    }
}

TEST_F(Diagnosis, ProxiesTakeTheStoredPasswordAndSayWhenTheyRefuseIt) {
    fakes::HttpProxy http("alice", "s3cret");
    fakes::Socks5Proxy socks("bob", "pw");
    struct Case {
        options::Proxy proxy;
        std::string stored;
        bool ok;
    };
    const std::vector<Case> cases = {
        {manual("http", http.port(), "alice"), "s3cret", true},
        {manual("http", http.port(), "alice"), "wrong", false},
        {manual("http", http.port()), "s3cret", false},  // no authentication asked for: no credentials sent
        {manual("socks5", socks.port(), "bob"), "pw", true},
        {manual("socks5", socks.port(), "bob"), "wrong", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy.kind + " " + c.proxy.username + " / " + c.stored);
        // Only the password is stored: the proxy under test is the one being edited, never saved.
        ASSERT_TRUE(TestEnv::get().store->write("proxy_password", c.stored));
        auto rows = diagnose_network(c.proxy, {{"API", keys()}}, std::nullopt, kLimit);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].ok, c.ok) << rows[0].message;
        if (c.ok) {
            EXPECT_EQ(rows[0].message, "Joignable.");
        } else {
            EXPECT_EQ(rows[0].message, "Le proxy 127.0.0.1:" + std::to_string(c.proxy.port) +
                                           " refuse l'authentification : vérifiez l'identifiant et le mot de passe enregistré.");
            EXPECT_FALSE(rows[0].ms);
        }
        EXPECT_EQ(rows[0].message.find(c.stored), std::string::npos) << "no password in a row";
    }
    EXPECT_EQ(options::current().proxy.mode, "system") << "the settings are not changed";
}

// A target that answers 401 itself is reachable through either proxy, over http or https, while each proxy's
// refusal of the credentials still reads as such: tinyproxy answers wrong ones with its own 401, which only a
// plain-http target can receive as a reply (without the Via the proxy adds to what it relays); an https target
// goes through a tunnel and a SOCKS5 proxy relays bytes, so neither reply ever carries a Via.
TEST_F(Diagnosis, AProxysRefusalIsToldFromTheTargetsOwn401) {
    fakes::HttpProxy http("alice", "s3cret");
    fakes::Socks5Proxy socks("bob", "pw");
    fakes::FakeService plain(false);  // answers 401 to a call without a session, as the https service does
    const std::string plainTarget = plain.base_url() + "/doc/";
    const std::string reachable = "Joignable (réponse HTTP 401, normale sans être connecté).";
    auto refusal = [](int port) {
        return "Le proxy 127.0.0.1:" + std::to_string(port) +
               " refuse l'authentification : vérifiez l'identifiant et le mot de passe enregistré.";
    };
    struct Case {
        options::Proxy proxy;
        std::string stored;
        std::string target;
        bool ok;
        std::string message;
    };
    const Case cases[] = {
        {manual("http", http.port(), "alice"), "s3cret", plainTarget, true, reachable},
        {manual("http", http.port(), "alice"), "wrong", plainTarget, false, refusal(http.port())},  // tinyproxy's 401
        {manual("http", http.port()), "s3cret", plainTarget, false, refusal(http.port())},          // no credentials: 407
        {manual("http", http.port(), "alice"), "s3cret", api(), true, reachable},
        {manual("http", http.port(), "alice"), "wrong", api(), false, refusal(http.port())},
        {manual("socks5", socks.port(), "bob"), "pw", plainTarget, true, reachable},
        {manual("socks5", socks.port(), "bob"), "pw", api(), true, reachable},
        {manual("socks5", socks.port(), "bob"), "wrong", plainTarget, false, refusal(socks.port())},
        {manual("socks5", socks.port(), "bob"), "wrong", api(), false, refusal(socks.port())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proxy.kind + " " + c.proxy.username + " / " + c.stored + " -> " + c.target);
        ASSERT_TRUE(TestEnv::get().store->write("proxy_password", c.stored));
        auto rows = diagnose_network(c.proxy, {{"API", c.target}}, std::nullopt, kLimit);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].ok, c.ok);
        EXPECT_EQ(rows[0].message, c.message);
        EXPECT_EQ(rows[0].ms.has_value(), c.ok);
    }
}

TEST_F(Diagnosis, ThePortRowComesLastFreeOrTaken) {
    SilentPort taker;
    auto port = static_cast<std::uint16_t>(taker.port());
    auto rows = diagnose_network(direct(), {{"API", keys()}}, port, kLimit);
    ASSERT_EQ(rows.size(), 2u);
    const CheckRow& taken = rows[1];
    EXPECT_EQ(taken.name, "Retour de la connexion (port local)");
    EXPECT_EQ(taken.url, "127.0.0.1:" + std::to_string(port));
    EXPECT_FALSE(taken.ok);
    EXPECT_FALSE(taken.ms);
    EXPECT_EQ(taken.message,
              "Déjà pris par un autre programme (Address already in use) : la connexion par le navigateur ne pourra pas "
              "revenir dans l'application.");

    auto free = static_cast<std::uint16_t>(fakes::free_port());
    auto alone = diagnose_network(direct(), {}, free, kLimit);
    ASSERT_EQ(alone.size(), 1u) << "no targets: the port row alone";
    EXPECT_TRUE(alone[0].ok);
    EXPECT_EQ(alone[0].message, "Libre : la connexion par le navigateur pourra revenir dans l'application.");
    EXPECT_TRUE(diagnose_network(direct(), {}, std::nullopt, kLimit).empty());
}

TEST_F(Diagnosis, AbnormalEndsAndAMissingClientAreRowsToo) {
    std::vector<ProbeTarget> targets = {{"bon", "https://a/"}, {"cassé", "https://b/"}};
    std::vector<std::future<CheckRow>> workers;
    std::promise<CheckRow> good, broken;
    good.set_value(CheckRow{"bon", "https://a/", true, 3, "Joignable."});
    broken.set_exception(std::make_exception_ptr(std::runtime_error("boom")));
    workers.push_back(good.get_future());
    workers.push_back(broken.get_future());
    auto rows = diagnose_join(workers, targets);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].message, "Joignable.");
    EXPECT_EQ(rows[1], (CheckRow{"cassé", "https://b/", false, std::nullopt, "Erreur interne pendant le test."}));

    Result<ClientSettings> none = fail(std::string("no TLS"));
    EXPECT_EQ(probe_target(none, direct(), targets[0]),
              (CheckRow{"bon", "https://a/", false, std::nullopt, "Client HTTP indisponible : no TLS"}));
}

}  // namespace
}  // namespace tolvix::tolapi
