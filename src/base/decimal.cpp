/*
 * Turns text, doubles and JSON values into an amount held as a signed 64-bit count of millionths,
 * and does arithmetic on that count. JSON floats and strings both end in parse, so one routine
 * decides which texts are accepted and how excess digits round; JSON integers skip the text and
 * are scaled directly. Unreadable or too large input gives no value, while a sum or product that
 * leaves the 64-bit range stops at its edge.
 */
#include "base/decimal.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace tolvix::base {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::int64_t saturate(bool negative) { return negative ? kMin : kMax; }

}  // namespace

std::optional<Decimal> Decimal::parse(std::string_view text) {
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::string digits;  // the mantissa's digits, without its mark
    std::size_t fraction = 0;
    bool mark = false, any = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            any = true;
            if (mark) ++fraction;
            if (!digits.empty() || c != '0') digits += c;  // leading zeros change nothing
        } else if ((c == '.' || c == ',') && !mark) {
            mark = true;
        } else {
            break;
        }
    }
    // An empty digits string cannot tell "0" from no digit at all, because leading zeros are not
    // kept; "-" and "." end here.
    if (!any) return std::nullopt;
    int exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool down = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        const char* begin = text.data() + i;
        auto [at, ec] = std::from_chars(begin, text.data() + text.size(), exponent);
        if (ec != std::errc() || at == begin || exponent > 1000) return std::nullopt;
        i = static_cast<std::size_t>(at - text.data());
        if (down) exponent = -exponent;
    }
    if (i != text.size()) return std::nullopt;
    if (digits.empty()) return Decimal();
    // units = the digits times 10^shift; a negative shift drops digits, the first dropped one rounding.
    const long shift = static_cast<long>(exponent) - static_cast<long>(fraction) + 6;
    const long length = static_cast<long>(digits.size());
    // length + shift is how many digits units will have before rounding, so a limit of 18 keeps
    // both loops inside 64 bits. For 0.045 the digits are 45 and shift is 3, which gives 45,000.
    if (length + shift > 18) return std::nullopt;  // 10^12 or more
    const long kept = shift < 0 ? length + shift : length;
    std::int64_t units = 0;
    for (long d = 0; d < kept; ++d) units = units * 10 + (digits[static_cast<std::size_t>(d)] - '0');
    for (long d = 0; d < shift; ++d) units *= 10;
    // 1.2345675 has kept 7: units is 1,234,567 and the dropped 5 makes it 1,234,568. With kept at
    // 0 the first digit itself rounds, so 0.0000005 gives one unit; a negative kept means less
    // than a tenth of a unit, which stays zero.
    if (kept >= 0 && kept < length && digits[static_cast<std::size_t>(kept)] >= '5') ++units;
    return Decimal(negative ? -units : units);
}

std::optional<Decimal> Decimal::from_double(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return std::nullopt;
    return parse(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

std::optional<Decimal> Decimal::from_json(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        // Unsigned values also count as integers in nlohmann's test, and one above the signed
        // maximum would wrap if read as int64. Both branches check the bound before whole(), whose
        // multiplication is unchecked.
        if (value.is_number_unsigned()) {
            const auto n = value.get<std::uint64_t>();
            if (n >= 1'000'000'000'000) return std::nullopt;
            return whole(static_cast<std::int64_t>(n));
        }
        const auto n = value.get<std::int64_t>();
        if (n >= 1'000'000'000'000 || n <= -1'000'000'000'000) return std::nullopt;
        return whole(n);
    }
    if (value.is_number_float()) return from_double(value.get<double>());
    if (!value.is_string()) return std::nullopt;
    std::string_view text = value.get_ref<const std::string&>();
    while (!text.empty() && white(text.front())) text.remove_prefix(1);
    while (!text.empty() && white(text.back())) text.remove_suffix(1);
    return parse(text);
}

Decimal Decimal::rounded(int places) const {
    if (places >= 6) return *this;
    std::int64_t step = 1;
    for (int p = places < 0 ? 0 : places; p < 6; ++p) step *= 10;
    const std::int64_t rest = units_ % step;  // of the sign of units_
    std::int64_t kept = units_ - rest;
    // For 9,348.255 at two places, step is 10,000 and rest is 5,000, exactly half, so the result
    // is 9,348.26. A negative amount has a negative rest and mirrors this in the next test.
    if (rest >= (step + 1) / 2) kept += step;
    if (rest <= -(step + 1) / 2) kept -= step;
    return Decimal(kept);
}

Decimal Decimal::operator+(Decimal other) const {
    std::int64_t out = 0;
    // A sum overflows only when both operands have the same sign, so the sign of either one names
    // the edge.
    if (__builtin_add_overflow(units_, other.units_, &out)) return Decimal(saturate(other.units_ < 0));
    return Decimal(out);
}

Decimal Decimal::operator-(Decimal other) const {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(units_, other.units_, &out)) return Decimal(saturate(other.units_ > 0));
    return Decimal(out);
}

Decimal Decimal::operator*(std::int64_t n) const {
    std::int64_t out = 0;
    if (__builtin_mul_overflow(units_, n, &out)) return Decimal(saturate((units_ < 0) != (n < 0)));
    return Decimal(out);
}

}  // namespace tolvix::base
