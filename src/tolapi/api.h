// The service's web API: one blocking request per call, with the session's token, the proxy settings and
// one diagnostics line, the reply turned into JSON or one message.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "tolapi/api_errors.h"
#include "tolapi/http_settings.h"

namespace tolvix::tolapi {

struct ApiContext {
    std::string baseUrl;                     // already checked; may end with "/"
    std::optional<std::string> accessToken;  // none: demo mode
};

using Query = std::vector<std::pair<std::string, std::string>>;

struct Client {
    ClientSettings settings;
    std::string token;
};

// The demo-mode refusal without a token; otherwise the settings of one call.
Result<Client> client(const ApiContext& context);

Result<nlohmann::json> get(const ApiContext& context, std::string_view path, const Query& query = {});
Result<std::pair<nlohmann::json, std::optional<std::string>>> get_with_header(const ApiContext& context,
                                                                             std::string_view path,
                                                                             const Query& query,
                                                                             std::string_view header);
// The same for a reply too large to hold: a successful reply's body handed to `sink` as it arrives, and only
// the header answered. The sink has seen a whole body only when the call succeeds; a sink that answers false
// ends the reply there, the call still succeeding, so that the sink's reader gives the reason. `maxBody`
// bounds the bytes handed over.
using BodySink = std::function<bool(std::string_view)>;
Result<std::optional<std::string>> get_streamed_with_header(const ApiContext& context, std::string_view path,
                                                            const Query& query, std::string_view header,
                                                            const BodySink& sink, std::size_t maxBody);
Result<nlohmann::json> post(const ApiContext& context, std::string_view path, const Query& query = {});
Result<nlohmann::json> post_json(const ApiContext& context, std::string_view path, const nlohmann::json& body);
// The same with the body already written as JSON text.
Result<nlohmann::json> post_json_text(const ApiContext& context, std::string_view path, std::string body);
// The same for a caller that reads nothing of a successful reply: its body is let go as it arrives, unread. A
// refusal is read and reported as post_json_text reports it.
Result<void> post_json_text_unread(const ApiContext& context, std::string_view path, std::string body);
// `delete` itself is a keyword of the language.
Result<nlohmann::json> del(const ApiContext& context, std::string_view path, const Query& query = {});
Result<nlohmann::json> delete_json(const ApiContext& context, std::string_view path, const Query& query,
                                   const nlohmann::json& body);

struct SendFailure {
    std::string message;
    bool maybe_sent = false;  // the service may have received and acted on the request
};
class KeptConnection;
// The send: a fresh token first, and the request repeated once after a refused token. With `kept`, on that
// connection, so that a send's requests share one.
std::expected<nlohmann::json, SendFailure> post_send(const ApiContext& context, std::string_view path,
                                                     const nlohmann::json& body, KeptConnection* kept = nullptr);

// The session-refresh hook: asked with `force`, answers an access token or none. Set once at start-up.
using RefreshHook = std::function<std::optional<std::string>(bool force)>;
void install_refresh_hook(RefreshHook hook);

namespace testing {
// Replaces the hook, or removes it with an empty function.
void replace_refresh_hook(RefreshHook hook);
}  // namespace testing

}  // namespace tolvix::tolapi
