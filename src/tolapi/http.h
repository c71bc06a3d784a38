// One blocking HTTP exchange over libcurl, with the program's client settings. Failures are classified by
// libcurl's codes, never by their words.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolapi/http_settings.h"

namespace tolvix::tolapi {

// What one reply's body may hold, by its kind; past its cap the exchange ends as a cut reply does.
inline constexpr std::size_t kApiReplyBytes = std::size_t{8} << 20;         // an object of the service or account server
inline constexpr std::size_t kConnectorPageBytes = std::size_t{64} << 20;   // a page of a connector's service

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;   // "Name: value"
    std::optional<std::string> body;
    std::optional<std::string> bearer;  // sent as the Authorization header, never shown by the client
    // When set, a successful (2xx) reply's body goes here as it arrives instead of into `HttpOutcome::body`;
    // answering false ends the exchange (the reader has had enough).
    std::function<bool(std::string_view)> bodySink;
    // Bytes of body taken, kept or sunk, before the exchange fails with `HttpFailure::tooLarge`.
    std::size_t maxBody = kApiReplyBytes;
    // The exchange ends once the final reply's status line and headers are in; its body is never read.
    bool headersOnly = false;
};

struct HttpFailure {
    int code = 0;             // the CURLcode
    bool timeout = false;     // a time limit ended the exchange
    bool requestSent = false; // the connection was up and the request on its way
    long proxyStatus = 0;     // the proxy's answer to the tunnel request, when it gave one
    int proxyCode = 0;        // the CURLproxycode of a refusal by the proxy itself
    bool tooLarge = false;    // the body passed the request's `maxBody`
    bool sinkStopped = false; // the body sink asked for no more
    std::string text;         // the client's description, for messages
};

struct HttpOutcome {
    // Set when the exchange failed; with `headersDone` it failed while the body was being read.
    std::optional<HttpFailure> failure;
    bool headersDone = false;
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the final reply, in order
    std::string body;

    // The first header of that name, names compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// A connection kept open from one exchange to the next, for a caller that makes many in a row (a send's
// requests): one handshake for them all instead of one each. One exchange at a time uses it; libcurl opens
// another when the settings differ or the peer has closed it. A request it carried is never sent again on a
// new connection behind the caller's back: when the kept one dies under it, the exchange fails as sent.
class KeptConnection {
public:
    KeptConnection();
    ~KeptConnection();
    KeptConnection(const KeptConnection&) = delete;
    KeptConnection& operator=(const KeptConnection&) = delete;

private:
    friend HttpOutcome exchange(const ClientSettings&, const HttpRequest&, KeptConnection*);
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

// Without `kept`, on a connection of its own, closed when it ends.
HttpOutcome exchange(const ClientSettings& settings, const HttpRequest& request, KeptConnection* kept = nullptr);

// Form encoding: letters, digits and "*-._" kept, space as "+", every other byte as %XX (upper case).
std::string form_encode(std::string_view text);
// "+" as space, %XX as that byte; a broken escape is kept as it stands.
std::string form_decode(std::string_view text);
// name=value pairs joined by "&", both encoded.
std::string form_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

// "réponse de plus de {n} Mo" (or "Ko" when `bytes` is no whole number of megabytes): the words of a body's cap.
std::string body_cap_text(std::size_t bytes);

// The standard reason phrase of a status, or "<unknown status code>".
std::string_view reason_phrase(long status);

}  // namespace tolvix::tolapi
