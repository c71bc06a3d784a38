// What every connector shares: its HTTP client, the message of a transport failure, the two ways it reads a
// member of a received record, the choice of a record's phone number, the duplicates guard, the paging
// guard and its diagnostics line.
#pragma once
#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "tolapi/http_settings.h"

namespace tolvix::connectors {

using Json = nlohmann::json;

// Every request of every connector gets this long.
inline constexpr std::chrono::seconds kConnectorTimeout{60};

// The proxy of the current settings, the service client's identification and the time limit per request.
tolapi::ClientSettings http_client(std::chrono::seconds timeout = kConnectorTimeout);

// "{service} injoignable : {e}". The request's address, its host and every value of its query are cut out of
// the client's text first, so that no address or key carried in a query reaches the user or a log.
std::string unreachable(std::string_view service, std::string_view error, std::string_view request_url);

// The member of an object: the exact key first, else the first key (in byte order) equal to it when ASCII
// letters are compared without regard to case. Null when the value is no object or nothing matches.
const Json* field(const Json& value, std::string_view key);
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
