// How every HTTP client of the program is set up: identification, proxy, time limits, and the check that an
// address which receives the user's credentials uses https.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/options/options.h"

namespace tolvix::tolapi {

// "Tolvix/<version> (<platform>; Desktop/<version>)", the same on every request.
const std::string& user_agent();

// None unless the mode is exactly "manual"; "socks5h://" for the kind "socks5", "http://" otherwise.
std::optional<std::string> proxy_url(const options::Proxy& proxy);
std::optional<std::string> proxy_password();
bool has_proxy_password();

// What a client is made from. The time limit is a total deadline for the sign-in clients, and bounds the
// wait for the reply and the reading of its body separately for the service API's client.
struct ClientSettings {
    enum class Limit { total, per_phase };
    std::chrono::milliseconds timeout{30'000};
    Limit limit = Limit::total;
    enum class ProxyUse { system, direct, manual };
    ProxyUse proxyUse = ProxyUse::system;
    std::string proxyUrl;                       // with ProxyUse::manual
    std::optional<std::string> proxyUser;       // with credentials: the user name ...
    std::optional<std::string> proxyPassword;   // ... and the stored password, or empty
    std::optional<std::string> extraCaFile;     // trusted beside the system's authorities
};

// From the current settings' proxy; the sign-in, refresh and key fetch use it.
ClientSettings client_builder(std::chrono::milliseconds timeout);
// From the given proxy; the service API's client uses it.
ClientSettings client_builder_with_proxy(const options::Proxy& proxy, std::chrono::milliseconds timeout);

struct CheckedUrl {
    std::string url;     // as normalised by the parser
    std::string scheme;  // lower case
    std::string host;    // lower case, brackets kept for IPv6
};

// https, or http to the local machine; `what` names the address in the message ("de l'API", ...).
Result<CheckedUrl> check_https_url(std::string_view raw, std::string_view what);

// The time limits of the program's clients. Tests shorten them; the program never changes them.
struct Limits {
    std::chrono::milliseconds api{120'000};
    std::chrono::milliseconds signIn{30'000};
    std::chrono::milliseconds diagnosis{10'000};  // each probe of the network diagnosis
};
Limits limits();

namespace testing {
// An authority trusted beside the system's, for peers with a test certificate; no setting or variable of
// the application reaches it.
void set_extra_ca_file(std::optional<std::string> path);
void set_limits(Limits limits);
}  // namespace testing

}  // namespace tolvix::tolapi
