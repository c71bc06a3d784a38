// What every connector shares: its HTTP client, the message of a transport failure, the two ways it reads a
// member of a received record, the choice of a record's phone number, the duplicates guard, the paging
// guard and its diagnostics line.
#pragma once
#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "tolapi/http.h"
#include "tolapi/http_settings.h"

namespace tolvix::connectors {

using Json = nlohmann::json;

// Every request of every connector gets this long.
inline constexpr std::chrono::seconds kConnectorTimeout{60};

// The proxy of the current settings, the service client's identification and the time limit per request.
tolapi::ClientSettings http_client(std::chrono::seconds timeout = kConnectorTimeout);

// The address the user typed for a service that receives his keys: "https://" in front when it names no scheme,
// a final "/" so that a shop in a sub-folder keeps it, then the one rule of every typed address: https, or
// http to this computer (127.0.0.1, localhost, [::1]). `invalid` when it does not parse, `not_https` otherwise.
Result<std::string> typed_address(std::string_view raw, std::string_view invalid, std::string_view not_https);

// `relative` resolved against `base` (a path, or a full address); the URL library's text on failure.
Result<std::string> resolve_url(const std::string& base, const std::string& relative);
// `url` with the pairs form-encoded after its query, in their order.
std::string with_query(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs);
// "scheme://host:port" with the scheme's default port made explicit; "" when it does not parse.
std::string url_origin(const std::string& url);

// One GET of a connector, "Accept: application/json" first. Only http and https are spoken and no redirect is
// followed: a 3xx is a status like any other, so Basic credentials and keys carried in a query never follow a
// Location to another host or over plain http.
tolapi::HttpOutcome connector_get(const tolapi::ClientSettings& client, const std::string& url,
                                  std::vector<std::string> headers = {});
// "Authorization: Basic " and base64 of "user:password".
std::string basic_authorization(std::string_view user, std::string_view password);

// Full Unicode lower case.
std::string lower_text(std::string_view text);
// The first `n` characters (code points) of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

// "{service} injoignable : {e}". The request's address, its host and every value of its query are cut out of
// the client's text first, so that no address or key carried in a query reaches the user or a log.
std::string unreachable(std::string_view service, std::string_view error, std::string_view request_url);

// The member of an object: the exact key first, else the first key (in byte order) equal to it when ASCII
// letters are compared without regard to case. Null when the value is no object or nothing matches.
const Json* field(const Json& value, std::string_view key);
// The member found as `field` finds it, or a null value when there is none.
const Json& field_or_null(const Json& value, std::string_view key);
// The member found as `field` finds it when it is an array, else an empty array.
const Json& array_field(const Json& value, std::string_view key);
// The member as text: "" for absent or null, "true"/"false", a number's JSON text, a text trimmed of Unicode
// white space, an array's or object's compact JSON.
std::string field_text(const Json& value, std::string_view key);

// The form that recognises one number written in different ways: the msisdn when the text parses, else its
// ASCII digits; "" for a text without digits.
std::string phone_text(std::string_view text);
// 2 for a name that speaks of a mobile, 1 of a phone, 0 otherwise; whole folded words cut at "_".
int phone_word_kind(std::string_view name);
// The first candidate with a digit that is a valid number, else the first with a digit, else ""; trimmed and
// as written.
std::string best_phone(const std::vector<std::string>& candidates);

// The numbers already staged in one scope: the first record of each number wins.
class PhoneDedupe {
public:
    // False when the number was already seen, or reads as no number at all.
    bool first(std::string_view phone);

private:
    std::set<std::string, std::less<>> seen_;
};

// Counts the pages of a read and refuses the one past its bound, so that a service that never signals its
// last page cannot keep the operation running.
class PagingGuard {
public:
    PagingGuard(std::size_t max_pages, std::string message) : max_(max_pages), message_(std::move(message)) {}
    Result<void> next_page();

private:
    std::size_t max_;
    std::size_t pages_ = 0;
    std::string message_;
};

// The one line a connector writes after reading: "{service} : {n} enregistrement(s) lu(s)", never any
// credential, address or recipient data.
void log_records_read(std::string_view service, std::size_t count);

}  // namespace tolvix::connectors
