#include "text/phone_numbers/phone.h"

#include <phonenumbers/phonenumberutil.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tolvix::phone {

namespace {

using ::i18n::phonenumbers::PhoneNumber;
using ::i18n::phonenumbers::PhoneNumberUtil;

// Numbers of the overseas territories arrive written as French ones (+33 6 92 ...): each rewrite moves a
// prefix to its territory's country code; all are tried in turn on the result of the ones before.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kRewrites{{
    {"3301", "331"},       {"3302", "332"},       {"3303", "333"},       {"3304", "334"},
    {"3305", "335"},       {"3306", "336"},       {"3307", "337"},       {"3308", "338"},
    {"3309", "339"},       {"33639", "262639"},   {"33692", "262692"},   {"33693", "262693"},
    {"33690", "590690"},   {"33694", "594694"},   {"33696", "596696"},   {"33262", "262262"},
    {"33263", "262263"},   {"33269", "262269"},   {"33590", "590590"},   {"33594", "594594"},
    {"33596", "596596"},   {"33508", "508"},
}};

const PhoneNumberUtil& util() { return *PhoneNumberUtil::GetInstance(); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string to_international_digits(std::string_view text) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text)
        if (is_ascii_digit(c)) digits += c;
    if (digits.starts_with("00")) digits.erase(0, 2);
    if (digits.size() > 10 && digits[0] == '0') digits.erase(0, 1);
    if (!digits.empty() && digits[0] == '0') digits.replace(0, 1, "33");
    for (auto [from, to] : kRewrites)
        if (digits.starts_with(from)) digits.replace(0, from.size(), to);
    return digits;
}

namespace {

bool parse(std::string_view text, PhoneNumber& number) {
    std::string digits = to_international_digits(text);
    if (digits.empty()) return false;
    std::string input = digits[0] == '0' ? digits : "+" + digits;
    return util().Parse(input, "FR", &number) == PhoneNumberUtil::NO_PARSING_ERROR;
}

std::string e164_digits(const PhoneNumber& number) {
    std::string out;
    util().Format(number, PhoneNumberUtil::E164, &out);
    if (out.starts_with('+')) out.erase(0, 1);
    return out;
}

}  // namespace

std::string to_msisdn(std::string_view text) {
    // A French number in international digits is already its E.164 form: the library's pattern matching,
    // most of the cost of a blocklist download, is skipped for the common case.
    std::string digits = to_international_digits(text);
    if (digits.size() == 11 && digits.starts_with("33") && digits[2] != '0') return digits;
    PhoneNumber number;
    return parse(text, number) ? e164_digits(number) : std::string();
}

PhoneInfo normalize_by_library(std::string_view text) {
    PhoneNumber number;
    if (!parse(text, number)) return {};
    PhoneInfo info;
    info.msisdn = e164_digits(number);
    std::string region;
    util().GetRegionCodeForNumber(number, &region);
    // "ZZ" is the library's unknown region and "001" its non-geographic one: neither is a country.
    if (region != "ZZ" && region != "001") info.country = std::move(region);
    // The library's validity is its number type being known for the number's own region: asking for the type
    // once gives both, at half the pattern matching.
    auto type = util().GetNumberType(number);
    info.valid = type != PhoneNumberUtil::UNKNOWN;
    info.mobile = type == PhoneNumberUtil::MOBILE || type == PhoneNumberUtil::FIXED_LINE_OR_MOBILE;
    return info;
}

namespace {

// The library's reading of a French number of nine national digits costs microseconds of pattern matching, and
// for nearly every prefix its answer depends on the first three of them alone. Each prefix's answer is learned
// from the library the first time the prefix is met, by asking for numbers that differ from one another in each
// later digit; a prefix whose answers differ in anything is read by the library every time.
enum class Prefix : std::uint8_t { unknown, library, invalid, fixed, mobile };

std::array<std::atomic<Prefix>, 900> prefixes{};

// The six later digits of the numbers asked: each position through every digit with the others at zero, then
// the others at nine, then a few mixed.
std::vector<std::string> probe_tails() {
    std::vector<std::string> tails;
    for (char rest : {'0', '9'})
        for (std::size_t at = 0; at < 6; ++at)
            for (char d = '0'; d <= '9'; ++d) {
                std::string tail(6, rest);
                tail[at] = d;
                if (std::find(tails.begin(), tails.end(), tail) == tails.end()) tails.push_back(tail);
            }
    for (const char* mixed : {"123456", "654321", "918273", "507142", "283746", "864209", "031597", "770011"})
        tails.emplace_back(mixed);
    return tails;
}

Prefix learn(std::string_view head) {
    static const std::vector<std::string> tails = probe_tails();
    std::optional<Prefix> seen;
    for (const std::string& tail : tails) {
        const std::string msisdn = "33" + std::string(head) + tail;
        const PhoneInfo info = normalize_by_library("+" + msisdn);
        if (info.msisdn != msisdn || info.country != "FR") return Prefix::library;
        const Prefix got = !info.valid ? Prefix::invalid : info.mobile ? Prefix::mobile : Prefix::fixed;
        if (seen && *seen != got) return Prefix::library;
        seen = got;
    }
    return *seen;
}

}  // namespace

PhoneInfo normalize(std::string_view text) {
    std::string digits = to_international_digits(text);
    if (digits.size() != 11 || !digits.starts_with("33") || digits[2] == '0') return normalize_by_library(text);
    const std::size_t at = static_cast<std::size_t>((digits[2] - '0') * 100 + (digits[3] - '0') * 10 +
                                                    (digits[4] - '0') - 100);
    Prefix prefix = prefixes[at].load(std::memory_order_relaxed);
    if (prefix == Prefix::unknown) {
        // Two threads may learn the same prefix at once: both find the same answer.
        prefix = learn(std::string_view(digits).substr(2, 3));
        prefixes[at].store(prefix, std::memory_order_relaxed);
    }
    if (prefix == Prefix::library) return normalize_by_library(text);
    PhoneInfo info;
    info.msisdn = std::move(digits);
    info.country = "FR";
    info.valid = prefix != Prefix::invalid;
    info.mobile = prefix == Prefix::mobile;
    return info;
}

std::optional<std::string> search_key(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (is_ascii_digit(c)) digits += c;
    if (digits.size() < 2) return std::nullopt;
    const auto size = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < size;) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, size, c);
        if (c >= 0 && u_isalpha(c)) return std::nullopt;
    }
    if (auto info = normalize(text); info.valid) return info.msisdn;
    auto first = digits.find_first_not_of('0');
    if (first == std::string::npos) return std::nullopt;
    return digits.substr(first);
}

bool national_form(std::string_view text) {
    std::size_t at = text.find_first_not_of(" \t(");
    if (at == std::string_view::npos || text[at] != '0') return false;
    if (text.find('+') != std::string_view::npos) return false;
    std::string digits;
    for (char c : text.substr(at))
        if (is_ascii_digit(c)) digits += c;
    return digits.size() >= 4 && !digits.starts_with("00");
}

std::vector<std::string> search_keys(std::string_view text, std::span<const std::string> regions) {
    std::vector<std::string> keys;
    auto first = search_key(text);
    if (!first) return keys;
    keys.push_back(std::move(*first));
    if (!national_form(text)) return keys;
    for (const std::string& region : regions) {
        // France's reading, the territories' included, is search_key's.
        if (region.size() != 2 || region == "FR") continue;
        PhoneNumber number;
        if (util().Parse(std::string(text), region, &number) != PhoneNumberUtil::NO_PARSING_ERROR) continue;
        if (!util().IsValidNumberForRegion(number, region)) continue;
        std::string key = e164_digits(number);
        if (std::ranges::find(keys, key) == keys.end()) keys.push_back(std::move(key));
    }
    return keys;
}

namespace {

std::string format_by_library(std::string_view msisdn) {
    PhoneNumber number;
    if (util().Parse("+" + std::string(msisdn), "ZZ", &number) != PhoneNumberUtil::NO_PARSING_ERROR)
        return std::string(msisdn);
    std::string out;
    util().Format(number, PhoneNumberUtil::INTERNATIONAL, &out);
    return out;
}

}  // namespace

std::string display_by_library(std::string_view msisdn) {
    // The service and the sendings' records write some numbers with their "+".
    if (msisdn.starts_with('+')) msisdn.remove_prefix(1);
    return format_by_library(msisdn);
}

namespace {

// The library's display of a number costs a parse, microseconds of pattern matching behind one lock that every
// thread shares, while for the countries most numbers come from its answer is the digits in groups whose
// lengths depend on the country code, the first two national digits and the length alone. Those groups are
// learned from the library the first time such a key is met, by asking for numbers that differ in each later
// digit; a key whose answers differ in anything, or are more than spaced digits, is displayed by the library
// every time.
constexpr std::array<std::string_view, 10> kDisplayCodes{"33", "32", "262", "508", "590", "594", "596", "681", "687", "689"};
constexpr std::size_t kMostDigits = 15;

// Per key: 0 not learned yet, 1 the library's, else the groups as (bit i: a space before digit i) << 2 | 2.
std::array<std::atomic<std::uint32_t>, kDisplayCodes.size() * 100 * (kMostDigits + 1)> shapes{};
constexpr std::uint32_t kByLibrary = 1;

// The spaces of a display that is "+" and the digits in groups, or none.
std::optional<std::uint32_t> spaces_of(std::string_view shown, std::string_view digits) {
    if (!shown.starts_with('+')) return std::nullopt;
    std::uint32_t mask = 0;
    std::size_t at = 0;
    bool space = false;
    for (char c : shown.substr(1)) {
        if (c == ' ') {
            if (space || at == 0) return std::nullopt;
            space = true;
            continue;
        }
        if (at >= digits.size() || c != digits[at]) return std::nullopt;
        if (space) mask |= 1u << at;
        space = false;
        ++at;
    }
    if (at != digits.size() || space) return std::nullopt;
    return mask;
}

std::uint32_t learn_display(std::string_view head, std::size_t length) {
    const std::size_t rest = length - head.size();
    std::vector<std::string> tails;
    for (char base : {'0', '9'})
        for (std::size_t at = 0; at < rest; ++at)
            for (char d = '0'; d <= '9'; ++d) {
                std::string tail(rest, base);
                tail[at] = d;
                if (std::find(tails.begin(), tails.end(), tail) == tails.end()) tails.push_back(std::move(tail));
            }
    for (std::string_view mixed : {"1234567890123", "9876543210987", "5071428364951", "2837460195736"})
        tails.emplace_back(mixed.substr(0, rest));
    std::optional<std::uint32_t> seen;
    for (const std::string& tail : tails) {
        const std::string digits = std::string(head) + tail;
        const auto mask = spaces_of(format_by_library(digits), digits);
        if (!mask || (seen && *seen != *mask)) return kByLibrary;
        seen = mask;
    }
    return *seen << 2 | 2;
}

std::optional<std::string> display_fast(std::string_view digits) {
    if (digits.size() > kMostDigits || !std::ranges::all_of(digits, is_ascii_digit)) return std::nullopt;
    for (std::size_t code = 0; code < kDisplayCodes.size(); ++code) {
        const std::string_view cc = kDisplayCodes[code];
        if (!digits.starts_with(cc)) continue;
        if (digits.size() < cc.size() + 3) return std::nullopt;
        const std::size_t national = static_cast<std::size_t>((digits[cc.size()] - '0') * 10 + (digits[cc.size() + 1] - '0'));
        auto& slot = shapes[(code * 100 + national) * (kMostDigits + 1) + digits.size()];
        std::uint32_t shape = slot.load(std::memory_order_relaxed);
        if (shape == 0) {
            // Two threads may learn the same key at once: both find the same answer.
            shape = learn_display(digits.substr(0, cc.size() + 2), digits.size());
            slot.store(shape, std::memory_order_relaxed);
        }
        if (shape == kByLibrary) return std::nullopt;
        const std::uint32_t spaces = shape >> 2;
        std::string out;
        out.reserve(digits.size() + 8);
        out += '+';
        for (std::size_t at = 0; at < digits.size(); ++at) {
            if (spaces >> at & 1u) out += ' ';
            out += digits[at];
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace

std::string display(std::string_view msisdn) {
    if (msisdn.starts_with('+')) msisdn.remove_prefix(1);
    if (auto fast = display_fast(msisdn)) return std::move(*fast);
    return format_by_library(msisdn);
}

}  // namespace tolvix::phone
