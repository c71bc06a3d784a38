/*
 * Shared groundwork for connectors to outside services: checking and building addresses, sending a
 * GET, reading loosely shaped JSON, and choosing and deduplicating phone numbers. A typed address
 * is normalised once, relative paths are resolved against it and query pairs are appended before
 * the request goes out. JSON lookups answer a missing member with null or an empty value instead
 * of throwing, so record code can chain them. Error texts have the request's address cut out
 * before they are shown.
 */
#include "connectors/services.h"

#include <algorithm>
#include <array>
#include <memory>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/options/diagnostic_log.h"
#include "core/options/options.h"
#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "text/phone_numbers/phone.h"
#include "text/smstext_fold/fold.h"
#include "tolapi/http.h"

namespace tolvix::connectors {

namespace {

// Compared with whole words of a folded name, so entries must be written in folded form.
constexpr std::array kMobileWords = {"portable", "mobile", "gsm", "cellulaire"};
constexpr std::array kPhoneWords = {"telephone", "tel", "phone", "numero"};

bool has_ascii_digit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ASCII only and independent of the C locale; bytes of accented letters pass unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

void cut_all(std::string& text, std::string_view piece) {
    // An empty piece would be found at every position and the loop would never end.
    if (piece.empty()) return;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.replace(at, piece.size(), "…");
}

// The host and the query values of an address, as written in it and as decoded.
std::vector<std::string> address_pieces(std::string_view url) {
    std::vector<std::string> out;
    std::string_view rest = url;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    auto host_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, host_end);
    // The last "@" ends the credentials, so an "@" inside a password stays with them.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        out.emplace_back(authority.substr(0, at));  // user:password@
        authority.remove_prefix(at + 1);
    }
    // Cuts the port. A bracketed IPv6 host has colons of its own and is kept whole.
    if (!authority.starts_with('[')) authority = authority.substr(0, authority.find(':'));
    out.emplace_back(authority);
    if (auto q = url.find('?'); q != std::string_view::npos) {
        std::string_view query = url.substr(q + 1);
        query = query.substr(0, query.find('#'));
        while (!query.empty()) {
            auto amp = query.find('&');
            std::string_view pair = query.substr(0, amp);
            if (auto eq = pair.find('='); eq != std::string_view::npos) {
                out.emplace_back(pair.substr(eq + 1));
                // A message may quote either form: for "k=a%20b" both "a%20b" and "a b" are
                // listed.
                out.push_back(tolapi::form_decode(pair.substr(eq + 1)));
            }
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }
    // Longest first, so that a piece inside another is not cut before it.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return out;
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Gives an empty text for a part that is absent or cannot be read. libcurl allocates the text, so
// it is copied and then released with curl_free.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return {};
    std::string out = text;
    curl_free(text);
    return out;
}

std::string ascii_lower_text(std::string text) {
    for (char& c : text) c = ascii_lower(c);
    return text;
}

// Exact names only, for a host already in lower case; an IPv6 host keeps its brackets, as libcurl
// returns it.
bool loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

}  // namespace

Result<std::string> typed_address(std::string_view raw, std::string_view invalid, std::string_view not_https) {
    std::string text(i18n::trim_white_space(raw));
    if (text.find("://") == std::string::npos) text = "https://" + text;
    // The final "/" makes the last folder survive resolve_url: "shop/" with "api/x" gives
    // "shop/api/x", while "shop" would be replaced and give "api/x".
    if (!text.ends_with('/')) text += '/';
    // Any other scheme is refused by the rule itself, whatever the parser makes of the rest (file:, ftp:).
    if (auto scheme = ascii_lower_text(text.substr(0, text.find("://"))); scheme != "https" && scheme != "http")
        return fail(std::string(not_https));
    Url url(curl_url());
    // The flag lets libcurl parse schemes it was not built with; which schemes are accepted is
    // decided by this function alone.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return fail(std::string(invalid));
    const std::string host = ascii_lower_text(url_part(url.get(), CURLUPART_HOST));
    const std::string scheme = ascii_lower_text(url_part(url.get(), CURLUPART_SCHEME));
    if (host.empty()) return fail(std::string(invalid));
    // Plain http is accepted for the local machine only, where the traffic does not cross a
    // network.
    if (scheme != "https" && !(scheme == "http" && loopback_host(host))) return fail(std::string(not_https));
    return url_part(url.get(), CURLUPART_URL);
}

Result<std::string> resolve_url(const std::string& base, const std::string& relative) {
    Url url(curl_url());
    if (!url) return fail(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
    if (auto rc = curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0); rc != CURLUE_OK) return fail(curl_url_strerror(rc));
    // Setting a URL on a handle that already holds one resolves it against the first, as a browser
    // resolves a link. A complete address would replace the base.
    if (auto rc = curl_url_set(url.get(), CURLUPART_URL, relative.c_str(), 0); rc != CURLUE_OK)
        return fail(curl_url_strerror(rc));
    std::string out = url_part(url.get(), CURLUPART_URL);
    if (out.empty()) return fail(curl_url_strerror(CURLUE_MALFORMED_INPUT));
    return out;
}

std::string with_query(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs) {
    if (pairs.empty()) return url;
    const auto q = url.find('?');
    // Picks the joint: "x" gets "?", "x?a=1" gets "&", while "x?" and "x?a=1&" need nothing.
    url += q == std::string::npos ? "?" : (q + 1 == url.size() || url.ends_with('&') ? "" : "&");
    return url + tolapi::form_pairs(pairs);
}

// Scheme, host and port in one comparable form: the default port is written out, so an https
// address with ":443" and one without give the same text. An address that does not parse gives an
// empty text.
std::string url_origin(const std::string& url) {
    Url u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
    return ascii_lower_text(url_part(u.get(), CURLUPART_SCHEME)) + "://" +
           ascii_lower_text(url_part(u.get(), CURLUPART_HOST)) + ":" + url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

tolapi::HttpOutcome connector_get(const tolapi::ClientSettings& client, const std::string& url,
                                  std::vector<std::string> headers) {
    tolapi::HttpRequest request;
    request.url = url;
    request.headers.push_back("Accept: application/json");
    for (std::string& h : headers) request.headers.push_back(std::move(h));
    request.maxBody = tolapi::kConnectorPageBytes;
    // tolapi::exchange speaks http and https only and never sets a redirect to be followed.
    return tolapi::exchange(client, request);
}

std::string basic_authorization(std::string_view user, std::string_view password) {
    const std::string plain = std::string(user) + ":" + std::string(password);
    // Base64 writes 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a closing NUL.
    // A plain text of 4 bytes needs 4 * 2 + 1 = 9; the resize below then drops the NUL and leaves
    // 8.
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                  reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    encoded.resize(static_cast<std::size_t>(n));
    return "Authorization: Basic " + encoded;
}

// Full Unicode lower case, "É" to "é" included. The root locale keeps the result the same on every
// system; under Turkish rules "I" would become a dotless i.
std::string lower_text(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// Counts code points, not bytes, and never splits one: the first 2 of "Été" take 3 bytes.
std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t count = 0; at < text.size() && count < n; ++count) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return std::string(text.substr(0, at));
}

tolapi::ClientSettings http_client(std::chrono::seconds timeout) {
    return tolapi::client_builder_with_proxy(options::current().proxy, timeout);
}

std::string unreachable(std::string_view service, std::string_view error, std::string_view request_url) {
    std::string text(error);
    std::string_view url = request_url;
    // From the longest form to the shortest: once the host alone was cut, the whole address would
    // no longer be found and its path would stay in the message.
    cut_all(text, url);
    cut_all(text, url.substr(0, url.find('?')));
    for (const std::string& piece : address_pieces(url)) cut_all(text, piece);
    return i18n::say("{service} injoignable : {e}", {{"service", service}, {"e", text}});
}

// An exact key wins; otherwise the first match ignoring ASCII case, in key order: asked for "id",
// an object with "ID" and "Id" gives "ID". The pointer leads into `value` and must not outlive it.
const Json* field(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    if (auto exact = value.find(key); exact != value.end()) return &*exact;
    // nlohmann's object keeps its keys sorted by their bytes.
    for (auto it = value.begin(); it != value.end(); ++it)
        if (equal_ascii_nocase(it.key(), key)) return &it.value();
    return nullptr;
}

const Json& field_or_null(const Json& value, std::string_view key) {
    // Static because a reference to it is returned.
    static const Json null;
    const Json* member = field(value, key);
    return member ? *member : null;
}

const Json& array_field(const Json& value, std::string_view key) {
    static const Json empty = Json::array();
    const Json* member = field(value, key);
    return member && member->is_array() ? *member : empty;
}

std::string field_text(const Json& value, std::string_view key) {
    const Json* member = field(value, key);
    if (!member || member->is_null()) return {};
    if (member->is_string()) return std::string(i18n::trim_white_space(member->get_ref<const std::string&>()));
    // Numbers and booleans give their JSON text (12 gives "12"), objects and arrays compact JSON.
    // Invalid UTF-8 is replaced, where dump would throw by default.
    return member->dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The normalised number when there is one, else the bare digits, so "12-34" and "12 34" still
// compare equal if neither normalises. Empty only when the text has no ASCII digit.
std::string phone_text(std::string_view text) {
    std::string_view trimmed = i18n::trim_white_space(text);
    if (!has_ascii_digit(trimmed)) return {};
    if (auto msisdn = phone::normalize(trimmed).msisdn; !msisdn.empty()) return msisdn;
    std::string digits;
    for (char c : trimmed)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

// 2 for a mobile word, 1 for a general phone word, 0 for neither. Whole words between "_" are
// compared, so a folded "tel_portable" gives 2 and "telex" gives 0.
int phone_word_kind(std::string_view name) {
    const std::string folded = smstext::fold(name);
    bool phone_word = false;
    std::string_view rest = folded;
    while (true) {
        auto cut = rest.find('_');
        std::string_view word = rest.substr(0, cut);
        for (const char* w : kMobileWords)
            if (word == w) return 2;
        // Only noted, not returned: a mobile word may still follow and outranks it.
        for (const char* w : kPhoneWords)
            if (word == w) phone_word = true;
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return phone_word ? 1 : 0;
}

// The first valid candidate wins over earlier invalid ones; with no valid one, the first that
// holds a digit is kept rather than losing the number.
std::string best_phone(const std::vector<std::string>& candidates) {
    std::vector<std::string_view> left;
    for (const std::string& c : candidates)
        if (auto t = i18n::trim_white_space(c); has_ascii_digit(t)) left.push_back(t);
    for (std::string_view c : left)
        if (phone::normalize(c).valid) return std::string(c);
    return left.empty() ? std::string() : std::string(left.front());
}

// True once per number, compared in the form phone_text gives, so two spellings that normalise
// alike count as one. A text without digits is never first.
bool PhoneDedupe::first(std::string_view phone) {
    std::string key = phone_text(phone);
    if (key.empty()) return false;
    return seen_.insert(std::move(key)).second;
}

Result<void> PagingGuard::next_page() {
    // Called before each request: with a maximum of 3, three calls pass and the fourth fails.
    if (++pages_ > max_) return fail(message_);
    return {};
}

void log_records_read(std::string_view service, std::size_t count) {
    options::write_diagnostic_log(std::string(service) + " : " + std::to_string(count) + " enregistrement(s) lu(s)");
}

}  // namespace tolvix::connectors
