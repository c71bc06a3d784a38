/*
 * Carries one browser sign-in from start to end on the calling thread. login creates the PKCE
 * verifier and the state, binds the loopback listener, passes the authorisation address to the
 * browser hook and waits in loopback_login. The code that comes back is exchanged for tokens, and
 * the session is established only after the ID token has been verified. The wait polls the socket
 * together with a CancelSignal, so another thread can end it through cancel_login. That signal is
 * shared through AuthState::loginCancel under cancelMutex, which is released before the wait
 * begins.
 */
#include "auth/browser_login.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "auth/jwt.h"
#include "auth/session.h"
#include "auth/token_endpoint.h"
#include "base/strings.h"
#include "i18n/i18n.h"
#include "tolapi/http.h"
#include "tolapi/http_settings.h"

namespace tolvix::auth {

namespace {

std::mutex gLimitsMutex;
LoginLimits gLimits;

// Returns a copy taken under the lock, so a sign-in already waiting keeps the limits it read even
// if set_login_limits runs meanwhile.
LoginLimits login_limits() {
    std::lock_guard lock(gLimitsMutex);
    return gLimits;
}

constexpr std::string_view kPage =
    "<!doctype html><html lang=\"{{LANG}}\"><head><meta charset=\"utf-8\"><title>Tolvix</title><style>"
    "body{font-family:system-ui,sans-serif;display:grid;place-items:center;height:100vh;margin:0;background:#f4f6f9;"
    "color:#1d2733}div{text-align:center}h1{font-size:20px;margin:0 0 8px}p{margin:0;color:#5b6675}</style></head>"
    "<body><div><h1>{{TITLE}}</h1><p>{{TEXT}}</p></div></body></html>";

// Only the first occurrence is replaced, and a text without the marker comes back unchanged. The
// value is inserted as it is, without HTML escaping.
std::string replace_once(std::string text, std::string_view marker, std::string_view value) {
    auto at = text.find(marker);
    if (at != std::string::npos) text.replace(at, marker.size(), value);
    return text;
}

// Waits for one of the descriptors to become readable; -1 when the time is up.
int wait_readable(int a, int b, std::chrono::milliseconds limit) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
        // A negative timeout would make poll wait for ever, so a deadline already passed is
        // clamped to 0, which only checks the present state.
        int rc = ::poll(fds, 2, static_cast<int>(std::max<long long>(0, limit.count())));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return -1;
        // The second descriptor is tested first, so when both are ready b wins. Callers pass the
        // cancel signal as b, and a cancellation therefore comes before a connection waiting at
        // the same moment.
        if (fds[1].revents) return b;
        return a;
    }
}

// Negative once the deadline has passed. The cast truncates towards zero, so 0.4 ms left counts as
// 0 and loopback_login treats it as timed out.
std::chrono::milliseconds left(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

// Owns an accepted connection, so that every continue and return in the serving loop closes it.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// The signal is an eventfd because poll can wait on it beside a socket, which a condition variable
// would not allow.
CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
CancelSignal::~CancelSignal() {
    if (fd_ >= 0) ::close(fd_);
}
// Adding 1 to the counter makes the descriptor readable. Nothing here reads it back, so it stays
// readable: a signal fired before the wait starts is still seen, and firing twice does no harm.
void CancelSignal::fire() {
    uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
}

// The result is longer than the byte count: 64 bytes give 86 characters, within the 43 to 128 that
// PKCE allows for a verifier, and 24 bytes give 32. A failing generator throws instead of
// returning weak bytes, and login does not catch it.
std::string random_token(std::size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("no secure random bytes");
    return base64url_encode(raw);
}

// The hash is taken over the verifier's encoded text, not over the raw random bytes, because that
// text is what the token request later sends. The 32-byte digest encodes to 43 characters.
std::string pkce_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Used for the authorisation request and again for the token request; the server compares the two,
// so both must come from here.
std::string redirect_address(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/callback"; }

Result<std::string> authorize_url(const OAuthConfig& config, std::string_view state, std::string_view challenge) {
    std::string base = issuer_base(config.issuerUrl) + "/authorize";
    CURLU* url = curl_url();
    if (!url) return fail(i18n::say("Adresse du serveur de connexion invalide : {e}", {{"e", "out of memory"}}));
    // CURLU_NON_SUPPORT_SCHEME lets curl parse schemes it cannot transfer itself; the address is
    // only handed to the browser. Reading the whole URL back gives curl's normalised form.
    CURLUcode rc = curl_url_set(url, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME);
    std::string out;
    if (rc == CURLUE_OK) {
        char* full = nullptr;
        rc = curl_url_get(url, CURLUPART_URL, &full, 0);
        if (rc == CURLUE_OK) out = full;
        curl_free(full);
    }
    curl_url_cleanup(url);
    if (rc != CURLUE_OK) return fail(i18n::say("Adresse du serveur de connexion invalide : {e}", {{"e", curl_url_strerror(rc)}}));
    // Parameters placed after a '#' would belong to the fragment and never reach the server, so
    // the fragment is cut off here and put back after the query.
    auto hash = out.find('#');
    std::string fragment;
    if (hash != std::string::npos) {
        fragment = out.substr(hash);
        out.erase(hash);
    }
    std::string pairs = tolapi::form_pairs({{"client_id", config.clientId},
                                            {"response_type", "code"},
                                            {"scope", "openid email tolvix.api"},
                                            {"redirect_uri", redirect_address(config.redirectPort)},
                                            {"state", std::string(state)},
                                            {"code_challenge", std::string(challenge)},
                                            {"code_challenge_method", "S256"}});
    out += (out.find('?') == std::string::npos ? "?" : "&") + pairs + fragment;
    return out;
}

// Works on the raw address, so pieces are split at '&' and '=' before decoding; an encoded %26
// inside a value then stays part of it. In "?a=1&&b", the empty piece is skipped and b is found
// with an empty value, while a name that is absent gives nullopt.
std::optional<std::string> query_param(std::string_view address, std::string_view name) {
    auto q = address.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = address.substr(q + 1);
    if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        std::string key = lossy_utf8(tolapi::form_decode(piece.substr(0, eq)));
        if (key != name) continue;
        return lossy_utf8(eq == std::string_view::npos ? std::string() : tolapi::form_decode(piece.substr(eq + 1)));
    }
    return std::nullopt;
}

// The title and text go into the HTML unescaped, so pass only fixed, translated texts and never a
// value taken from the request. Content-Length is counted in bytes after all replacements, which
// is why the page is completed before the header is built.
void login_page(int fd, std::string_view status, std::string_view title, std::string_view text) {
    std::string page = replace_once(std::string(kPage), "{{LANG}}", i18n::current_lang());
    page = replace_once(std::move(page), "{{TITLE}}", title);
    page = replace_once(std::move(page), "{{TEXT}}", text);
    std::string whole = "HTTP/1.1 " + std::string(status) +
                        "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
                        "\r\nConnection: close\r\n\r\n" + page;
    size_t sent = 0;
    while (sent < whole.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the browser into an error return; otherwise SIGPIPE could end the process.
        ssize_t n = ::send(fd, whole.data() + sent, whole.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
}

Result<Listener> Listener::bind(std::uint16_t port) {
    auto refused = [port](int err) {
        return fail(i18n::say("Le port {port} est déjà utilisé sur ce poste ({e}).",
                        {{"port", std::to_string(port)}, {"e", std::strerror(err)}}));
    };
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return refused(errno);
    // Lets a sign-in follow another within a minute (the old connections linger in TIME_WAIT); Linux still
    // refuses a port that another socket listens on. SO_REUSEPORT would not, so it is never set.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Must stay the address that redirect_address names. Binding to loopback also means that other
    // machines cannot connect.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        // close may overwrite errno, so the cause is saved before the socket is released.
        int err = errno;
        ::close(fd);
        return refused(err);
    }
    return Listener(fd);
}

Listener::~Listener() {
    if (fd_ >= 0) ::close(fd_);
}

// The outcome has four forms: a code, a text for the user, cancelled or timed out. Requests that
// do not belong to this sign-in are answered and the loop goes on, whereas a request with the
// right path and state ends it, whether it brings a code, an error or neither.
LoopbackResult loopback_login(Listener listener, const std::string& expectedState, const CancelSignal& cancel,
                              std::chrono::steady_clock::time_point deadline) {
    const auto readLimit = login_limits().read;
    for (;;) {
        auto remaining = left(deadline);
        if (remaining.count() <= 0) return TimedOut{};
        int ready = wait_readable(listener.fd(), cancel.fd(), remaining);
        if (ready < 0) return TimedOut{};
        if (ready == cancel.fd()) return Cancelled{};
        Fd conn{::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC)};
        if (conn.fd < 0) {
            // These failures concern a single connection or an interrupted call, so the listener
            // is still usable. Other accept errors end the sign-in with the system's text.
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
            return std::string(std::strerror(errno));
        }
        // A connection that sends nothing holds the others back for the read limit at most.
        int got = wait_readable(conn.fd, cancel.fd(), std::min(readLimit, left(deadline)));
        if (got == cancel.fd()) return Cancelled{};
        // A silent connection is dropped without an answer, and the next turn of the loop checks
        // the overall deadline.
        if (got < 0) continue;
        char buffer[8192];
        // One recv of at most 8192 bytes is made, and only the request line is taken from it; the
        // headers are ignored.
        ssize_t n = ::recv(conn.fd, buffer, sizeof buffer, 0);
        if (n <= 0) continue;
        std::string text = lossy_utf8(std::string_view(buffer, static_cast<size_t>(n)));
        std::string_view line = std::string_view(text).substr(0, text.find('\n'));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // For "GET /callback?code=a HTTP/1.1" the target becomes "/callback?code=a". A line
        // without a second word keeps "/", which then gets the 404 page.
        std::string target = "/";
        {
            std::string_view rest = base::trim_ascii(line);
            auto sp = rest.find_first_of(" \t");
            if (sp != std::string_view::npos) {
                rest = base::trim_ascii(rest.substr(sp));
                auto end = rest.find_first_of(" \t");
                if (!rest.empty()) target = std::string(rest.substr(0, end));
            }
        }
        // The host is there only to make a complete URL that curl can parse. The path it returns
        // excludes the query, so it can be compared exactly.
        std::string address = "http://127.0.0.1" + target;
        CURLU* url = curl_url();
        bool valid = url && curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK;
        std::string path;
        if (valid) {
            char* p = nullptr;
            valid = curl_url_get(url, CURLUPART_PATH, &p, 0) == CURLUE_OK;
            if (valid) path = p;
            curl_free(p);
        }
        curl_url_cleanup(url);
        if (!valid) {
            login_page(conn.fd, "400 Bad Request", i18n::say("Requête invalide"), "");
            continue;
        }
        // Browsers also ask for things such as /favicon.ico; these get a 404 and must not end the
        // wait.
        if (path != "/callback") {
            login_page(conn.fd, "404 Not Found", i18n::say("Introuvable"), "");
            continue;
        }
        // The state is checked before error and code are looked at, so a page left from an earlier
        // sign-in can neither complete nor abort this one.
        auto state = query_param(address, "state");
        if (!state || *state != expectedState) {
            login_page(conn.fd, "400 Bad Request", i18n::say("Réponse inattendue"),
                       i18n::say("Cette page ne correspond pas à la connexion en cours."));
            continue;
        }
        if (auto error = query_param(address, "error")) {
            login_page(conn.fd, "200 OK", i18n::say("Connexion annulée"),
                       i18n::say("Vous pouvez fermer cet onglet et revenir à Tolvix."));
            if (*error == "access_denied") return i18n::say("Connexion refusée dans le navigateur.");
            // Without a description the filled text may end in a space, which the trim below
            // removes.
            std::string filled = i18n::say("Connexion refusée : {err} {desc}",
                                     {{"err", *error}, {"desc", query_param(address, "error_description").value_or("")}});
            return std::string(base::trim_ascii(filled));
        }
        auto code = query_param(address, "code");
        if (!code) {
            login_page(conn.fd, "400 Bad Request", i18n::say("Réponse incomplète"),
                       i18n::say("Code d'autorisation manquant."));
            return i18n::say("Réponse d'account incomplète (code ou state manquant).");
        }
        login_page(conn.fd, "200 OK", i18n::say("Connexion réussie"),
                   i18n::say("Vous pouvez fermer cet onglet et revenir à Tolvix."));
        return Authorized{*code, *state};
    }
}

Result<UserProfile> login(AuthState& state, const OAuthConfig& config, const LoginHooks& hooks) {
    if (auto checked = tolapi::check_https_url(config.issuerUrl, "du serveur de connexion"); !checked)
        return std::unexpected(checked.error());
    // The verifier stays in this function until the token request, and only its hash goes through
    // the browser. A code intercepted on the way is therefore of no use without it.
    std::string verifier = random_token(64);
    std::string challenge = pkce_challenge(verifier);
    std::string expectedState = random_token(24);
    std::string redirect = redirect_address(config.redirectPort);

    // The port is bound before the browser opens, so the redirect finds a listener and a port
    // already taken is reported without opening a page.
    auto listener = Listener::bind(config.redirectPort);
    if (!listener) return std::unexpected(listener.error());
    auto address = authorize_url(config, expectedState, challenge);
    if (!address) return std::unexpected(address.error());
    if (auto opened = hooks.openBrowser(*address); !opened)
        return fail(i18n::say("Impossible d'ouvrir le navigateur : {e}", {{"e", opened.error()}}));

    auto signal = std::make_shared<CancelSignal>();
    {
        std::lock_guard lock(state.cancelMutex);
        // A sign-in still waiting in the slot ends as cancelled.
        if (state.loginCancel) state.loginCancel->fire();
        state.loginCancel = signal;
    }
    auto deadline = std::chrono::steady_clock::now() + login_limits().wait;
    // The listener is moved in and closed on return, so the port is free again during the token
    // exchange.
    LoopbackResult outcome = loopback_login(std::move(*listener), expectedState, *signal, deadline);
    {
        std::lock_guard lock(state.cancelMutex);
        // The slot is cleared only if it still holds this sign-in's signal; a newer sign-in may
        // have put its own there, and that one must stay cancellable.
        if (state.loginCancel == signal) state.loginCancel.reset();
    }
    if (std::holds_alternative<Cancelled>(outcome)) return fail(i18n::say("Connexion annulée."));
    if (std::holds_alternative<TimedOut>(outcome))
        return fail(i18n::say("Délai dépassé : la connexion n'a pas été terminée dans le navigateur."));
    if (auto* text = std::get_if<std::string>(&outcome)) return fail(*text);
    const auto& authorized = std::get<Authorized>(outcome);
    // loopback_login has already made this comparison before returning Authorized; it is repeated
    // here ahead of the exchange.
    if (authorized.state != expectedState)
        return fail(i18n::say("Réponse d'account invalide (state différent) : connexion interrompue par sécurité."));

    auto reply = token_request(config, {{"grant_type", "authorization_code"},
                                        {"code", authorized.code},
                                        {"redirect_uri", redirect},
                                        {"client_id", config.clientId},
                                        {"code_verifier", verifier}});
    if (!reply) return fail(reply.error().message);
    if (!reply->id_token) return fail(i18n::say("ID token manquant dans la réponse d'account."));
    // The profile comes from the verified token, and nothing is stored in the session before this
    // succeeds.
    auto profile = verify_id_token(config, *reply->id_token);
    if (!profile) return std::unexpected(profile.error());
    if (auto ok = establish_session(state, config, *profile, *reply); !ok) return std::unexpected(ok.error());
    // bringForward may be left empty, whereas openBrowser is called without a test and must be
    // set.
    if (hooks.bringForward) hooks.bringForward();
    return *profile;
}

// Firing only wakes the waiting thread, which then returns from login with the cancelled message.
// With no pending sign-in this does nothing.
void cancel_login(AuthState& state) {
    std::lock_guard lock(state.cancelMutex);
    if (state.loginCancel) {
        state.loginCancel->fire();
        state.loginCancel.reset();
    }
}

namespace testing {
void set_login_limits(LoginLimits limits) {
    std::lock_guard lock(gLimitsMutex);
    gLimits = limits;
}
}  // namespace testing

}  // namespace tolvix::auth
