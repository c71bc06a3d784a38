#include "connectors/mysql_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "i18n/i18n.h"

namespace tolvix::connectors {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

template <class F>
std::string shortest(F value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed notation with the fewest digits that read back as the same value at the value's own precision.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

void pad(std::string& out, unsigned long long n, int width) {
    std::string digits = std::to_string(n);
    if (digits.size() < static_cast<std::size_t>(width)) out.append(width - digits.size(), '0');
    out += digits;
}

std::string date_text(const MysqlDate& d) {
    if (d.year == 0 && d.month == 0 && d.day == 0) return {};
    std::string out;
    pad(out, d.year, 4);
    out += '-';
    pad(out, d.month, 2);
    out += '-';
    pad(out, d.day, 2);
    if (d.hour == 0 && d.minute == 0 && d.second == 0) return out;
    out += ' ';
    pad(out, d.hour, 2);
    out += ':';
    pad(out, d.minute, 2);
    out += ':';
    pad(out, d.second, 2);
    return out;
}

std::string time_text(const MysqlTime& t) {
    std::string out = t.negative ? "-" : "";
    pad(out, static_cast<std::uint32_t>(t.days * 24u + t.hours), 2);
    out += ':';
    pad(out, t.minutes, 2);
    out += ':';
    pad(out, t.seconds, 2);
    return out;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        int need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) need = 1;
        else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        // The maximal subpart: the lead and every continuation that still fits, replaced once when it breaks off.
        std::size_t j = i + 1;
        int got = 0;
        while (got < need && j < n) {
            const unsigned char c = p[j];
            if (c < (got == 0 ? lo : 0x80) || c > (got == 0 ? hi : 0xBF)) break;
            ++j;
            ++got;
        }
        if (got == need)
            out.append(bytes.substr(i, j - i));
        else
            out += kReplacement;
        i = j;
    }
    return out;
}

std::string mysql_value_text(const MysqlValue& value) {
    struct Text {
        std::string operator()(MysqlNull) const { return {}; }
        std::string operator()(std::string_view bytes) const { return utf8_lossy(bytes); }
        std::string operator()(std::int64_t n) const { return std::to_string(n); }
        std::string operator()(std::uint64_t n) const { return std::to_string(n); }
        std::string operator()(float f) const { return shortest(f); }
        std::string operator()(double d) const { return shortest(d); }
        std::string operator()(const MysqlDate& d) const { return date_text(d); }
        std::string operator()(const MysqlTime& t) const { return time_text(t); }
    };
    return std::visit(Text{}, value);
}

std::string read_error(std::string_view description) {
    return i18n::say("Lecture interrompue : {e}", {{"e", description}});
}

}  // namespace tolvix::connectors
