#include "connectors/services.h"

#include <algorithm>
#include <array>

#include "core/diagnostic_log.h"
#include "core/options.h"
#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "text/fold.h"
#include "text/phone.h"
#include "tolapi/http.h"

namespace tolvix::connectors {

namespace {

constexpr std::array kMobileWords = {"portable", "mobile", "gsm", "cellulaire"};
constexpr std::array kPhoneWords = {"telephone", "tel", "phone", "numero"};

bool has_ascii_digit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

void cut_all(std::string& text, std::string_view piece) {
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
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        out.emplace_back(authority.substr(0, at));  // user:password@
        authority.remove_prefix(at + 1);
    }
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

}  // namespace

tolapi::ClientSettings http_client(std::chrono::seconds timeout) {
    return tolapi::client_builder_with_proxy(options::current().proxy, timeout);
}

std::string unreachable(std::string_view service, std::string_view error, std::string_view request_url) {
    std::string text(error);
    std::string_view url = request_url;
    cut_all(text, url);
    cut_all(text, url.substr(0, url.find('?')));
    for (const std::string& piece : address_pieces(url)) cut_all(text, piece);
    return i18n::say("{service} injoignable : {e}", {{"service", service}, {"e", text}});
}

const Json* field(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    if (auto exact = value.find(key); exact != value.end()) return &*exact;
    // nlohmann's object keeps its keys sorted by their bytes.
    for (auto it = value.begin(); it != value.end(); ++it)
        if (equal_ascii_nocase(it.key(), key)) return &it.value();
    return nullptr;
}

std::string field_text(const Json& value, std::string_view key) {
    const Json* member = field(value, key);
    if (!member || member->is_null()) return {};
    if (member->is_string()) return std::string(i18n::trim_white_space(member->get_ref<const std::string&>()));
    return member->dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string phone_text(std::string_view text) {
    std::string_view trimmed = i18n::trim_white_space(text);
    if (!has_ascii_digit(trimmed)) return {};
    if (auto msisdn = phone::normalize(trimmed).msisdn; !msisdn.empty()) return msisdn;
    std::string digits;
    for (char c : trimmed)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

int phone_word_kind(std::string_view name) {
    const std::string folded = smstext::fold(name);
    bool phone_word = false;
    std::string_view rest = folded;
    while (true) {
        auto cut = rest.find('_');
        std::string_view word = rest.substr(0, cut);
        for (const char* w : kMobileWords)
            if (word == w) return 2;
        for (const char* w : kPhoneWords)
            if (word == w) phone_word = true;
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return phone_word ? 1 : 0;
}

std::string best_phone(const std::vector<std::string>& candidates) {
    std::vector<std::string_view> left;
    for (const std::string& c : candidates)
        if (auto t = i18n::trim_white_space(c); has_ascii_digit(t)) left.push_back(t);
    for (std::string_view c : left)
        if (phone::normalize(c).valid) return std::string(c);
    return left.empty() ? std::string() : std::string(left.front());
}

bool PhoneDedupe::first(std::string_view phone) {
    std::string key = phone_text(phone);
    if (key.empty()) return false;
    return seen_.insert(std::move(key)).second;
}

Result<void> PagingGuard::next_page() {
    if (++pages_ > max_) return fail(message_);
    return {};
}

void log_records_read(std::string_view service, std::size_t count) {
    options::write_diagnostic_log(std::string(service) + " : " + std::to_string(count) + " enregistrement(s) lu(s)");
}

}  // namespace tolvix::connectors
