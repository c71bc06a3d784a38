#include "tolapi/diagnosis.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "i18n/i18n.h"
#include "tolapi/http.h"

namespace tolvix::tolapi {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl's texts are ASCII, so an ASCII lower case finds the words as a Unicode one would.
std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The failure's own words, then the code's general description as its cause when it says something more.
std::string failure_detail(const HttpFailure& failure) {
    std::string detail = failure.text;
    std::string cause = curl_easy_strerror(static_cast<CURLcode>(failure.code));
    if (detail.empty()) return cause;
    if (cause != detail) detail += " : " + cause;
    return detail;
}

bool tls_verification(int code) {
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
           code == CURLE_SSL_ISSUER_ERROR || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
}

// Nothing reached the target: the connection itself, to it or to the proxy, did not come up.
bool while_connecting(const HttpFailure& failure) {
    switch (failure.code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_PROXY:
            return true;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
            return !failure.requestSent;
        default:
            return false;
    }
}

// The proxy answered, but turned the credentials down (or asked for some). Some proxies (tinyproxy among them)
// answer wrong credentials with 401 instead of 407.
bool proxy_refused_credentials(const HttpFailure& failure) {
    return failure.proxyStatus == 407 || failure.proxyStatus == 401 || failure.proxyCode == CURLPX_USER_REJECTED ||
           failure.proxyCode == CURLPX_NO_AUTH;
}

// 407, or a 401 naming the proxy's scheme in Proxy-Authenticate, is the proxy's refusal whatever the target.
// Some proxies (tinyproxy) answer wrong credentials with a bare 401; the Via that a proxy adds to every reply it
// relays tells that 401 from the target's own, but only where the proxy relays the reply itself: a plain-http
// target through an http proxy. Through a tunnel (an https target) or a SOCKS5 proxy the reply comes from the
// target untouched, so it never carries a Via, and the proxy's refusals arrive as failures of the connection.
bool proxy_answered_refusal(const HttpOutcome& answer, const options::Proxy& proxy, std::string_view target) {
    if (proxy.mode != "manual") return false;
    if (answer.status == 407) return true;
    if (answer.status != 401) return false;
    if (answer.header("Proxy-Authenticate")) return true;
    const bool relayed = proxy.kind != "socks5" && lower_ascii(std::string(target.substr(0, 7))) == "http://";
    return relayed && proxy.auth && !answer.header("Via");
}

std::string proxy_refusal(const options::Proxy& proxy) {
    return i18n::say("Le proxy {host}:{port} refuse l'authentification : vérifiez l'identifiant et le mot de passe enregistré.",
                     {{"host", proxy.host}, {"port", std::to_string(proxy.port)}});
}

std::string failure_message(const HttpFailure& failure, const options::Proxy& proxy) {
    std::string detail = failure_detail(failure);
    std::string words = lower_ascii(detail);
    bool manual = proxy.mode == "manual";
    if (failure.timeout) return i18n::say("Pas de réponse (délai dépassé).");
    if (manual && proxy_refused_credentials(failure)) return proxy_refusal(proxy);
    if (tls_verification(failure.code) || words.find("certificate") != std::string::npos)
        return i18n::say("Certificat refusé : un proxy ou un antivirus intercepte peut-être les connexions sécurisées ({detail}).",
                         {{"detail", detail}});
    // libcurl says "Could not resolve host", without the words the rule looks for, so its code counts too.
    if (failure.code == CURLE_COULDNT_RESOLVE_HOST || words.find("dns") != std::string::npos ||
        words.find("lookup") != std::string::npos)
        return i18n::say("Nom introuvable (DNS) : pas d'accès à internet, ou adresse bloquée.");
    if (while_connecting(failure) && manual)
        return i18n::say("Le proxy {host}:{port} ne répond pas, ou refuse la connexion.",
                         {{"host", proxy.host}, {"port", std::to_string(proxy.port)}});
    if (while_connecting(failure)) return i18n::say("Connexion impossible : pare-feu, proxy ou accès à internet en cause.");
    return i18n::say("Échec : {detail}", {{"detail", detail}});
}

// What follows `base` in `url`, when the url lies under that address; none otherwise.
std::optional<std::string_view> rest_under(std::string_view url, std::string_view base) {
    while (base.ends_with('/')) base.remove_suffix(1);
    if (base.empty() || !url.starts_with(base)) return std::nullopt;
    std::string_view rest = url.substr(base.size());
    // "https://api.example" must not take "https://api.example.evil/" along.
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
    return rest;
}

std::vector<CheckRow> run_probes(const Result<ClientSettings>& client, const options::Proxy& proxy,
                                 const std::vector<ProbeTarget>& targets) {
    std::vector<std::future<CheckRow>> workers;
    workers.reserve(targets.size());
    for (const auto& target : targets) {
        try {
            workers.push_back(std::async(std::launch::async, [&client, &proxy, &target] {
                return probe_target(client, proxy, target);
            }));
        } catch (const std::system_error&) {
            // No thread to be had: the row says so like any other abnormal end.
            std::promise<CheckRow> none;
            none.set_exception(std::current_exception());
            workers.push_back(none.get_future());
        }
    }
    return diagnose_join(workers, targets);
}

}  // namespace

Result<ClientSettings> diagnosis_client(const options::Proxy& proxy, std::chrono::milliseconds timeout) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || !(info->features & CURL_VERSION_SSL)) return fail(std::string("libcurl without TLS support"));
    return client_builder_with_proxy(proxy, timeout);
}

CheckRow probe_target(const Result<ClientSettings>& client, const options::Proxy& proxy, const ProbeTarget& target) {
    const auto start = Clock::now();
    CheckRow row{target.name, target.url, false, std::nullopt, {}};
    if (!client) {
        row.message = i18n::say("Client HTTP indisponible : {e}", {{"e", client.error()}});
        return row;
    }
    HttpRequest request;
    request.url = target.url;
    request.headersOnly = true;
    HttpOutcome answer = exchange(*client, request);
    if (answer.failure) {
        row.message = failure_message(*answer.failure, proxy);
        return row;
    }
    if (proxy_answered_refusal(answer, proxy, target.url)) {
        row.message = proxy_refusal(proxy);
        return row;
    }
    row.ms = static_cast<records::u128_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    std::string status = std::to_string(answer.status);
    if (answer.status >= 500 && answer.status <= 599) {
        row.message = i18n::say("Le serveur répond, mais signale une panne (HTTP {status}).", {{"status", status}});
    } else if (answer.status >= 200 && answer.status <= 299) {
        row.ok = true;
        row.message = i18n::say("Joignable.");
    } else {
        row.ok = true;
        row.message = i18n::say("Joignable (réponse HTTP {status}, normale sans être connecté).", {{"status", status}});
    }
    return row;
}

std::vector<CheckRow> diagnose_join(std::vector<std::future<CheckRow>>& workers, const std::vector<ProbeTarget>& targets) {
    std::vector<CheckRow> rows;
    rows.reserve(workers.size());
    for (size_t i = 0; i < workers.size(); ++i) {
        try {
            rows.push_back(workers[i].get());
        } catch (...) {
            rows.push_back(CheckRow{targets[i].name, targets[i].url, false, std::nullopt,
                                    i18n::say("Erreur interne pendant le test.")});
        }
    }
    return rows;
}

CheckRow check_login_port(std::uint16_t port) {
    CheckRow row{i18n::say("Retour de la connexion (port local)"), "127.0.0.1:" + std::to_string(port), false,
                 std::nullopt, {}};
    int error = 0;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
    } else {
        // As the sign-in's own listener does, so that a connection still closing does not count as a taker.
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) error = errno;
        ::close(fd);
    }
    if (error == 0) {
        row.ok = true;
        row.message = i18n::say("Libre : la connexion par le navigateur pourra revenir dans l'application.");
    } else {
        row.message = i18n::say(
            "Déjà pris par un autre programme ({e}) : la connexion par le navigateur ne pourra pas revenir dans l'application.",
            {{"e", std::generic_category().message(error)}});
    }
    return row;
}

std::vector<ProbeTarget> targets_in_use(std::vector<ProbeTarget> targets,
                                        const std::vector<std::pair<std::string, std::string>>& moved,
                                        const std::vector<std::string>& unused) {
    std::erase_if(targets, [&](const ProbeTarget& target) {
        return std::ranges::any_of(unused, [&](const std::string& own) { return rest_under(target.url, own).has_value(); });
    });
    for (ProbeTarget& target : targets) {
        for (const auto& [own, used] : moved) {
            auto rest = rest_under(target.url, own);
            if (!rest) continue;
            std::string_view used_base = used;
            if (!rest->empty() && rest->front() == '/')
                while (used_base.ends_with('/')) used_base.remove_suffix(1);
            target.url = std::string(used_base) + std::string(*rest);
            break;
        }
    }
    return targets;
}

std::vector<CheckRow> diagnose_network(const options::Proxy& proxy, const std::vector<ProbeTarget>& targets,
                                       std::optional<std::uint16_t> callbackPort, std::chrono::milliseconds timeout) {
    auto client = diagnosis_client(proxy, timeout);
    std::vector<CheckRow> rows = run_probes(client, proxy, targets);
    if (callbackPort) rows.push_back(check_login_port(*callbackPort));
    return rows;
}

}  // namespace tolvix::tolapi
