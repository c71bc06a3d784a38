/*
 * Turns one typed cell of a MySQL row into the text that is staged, and words the message for a
 * read that breaks off. A visitor picks the conversion by the variant's active alternative;
 * numbers, dates and durations are formatted by the helpers above it, which keep no state between
 * calls.
 */
#include "connectors/mysql_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"
#include "i18n/i18n.h"

namespace tolvix::connectors {

namespace {

// Formatted in its own type: 0.1f gives "0.1", where widening it to double first would give
// "0.10000000149011612".
template <class F>
std::string shortest(F value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed notation with the fewest digits that read back as the same value at the value's own precision.
    char buffer[400];
    // Fixed notation of the largest and smallest doubles runs past 300 characters, hence the large
    // buffer.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// Pads to at least `width` and never truncates: 7 in width 2 gives "07", 838 stays "838".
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
    // A DATETIME at midnight therefore reads like a plain DATE. Microseconds are neither tested
    // nor written.
    if (d.hour == 0 && d.minute == 0 && d.second == 0) return out;
    out += ' ';
    pad(out, d.hour, 2);
    out += ':';
    pad(out, d.minute, 2);
    out += ':';
    pad(out, d.second, 2);
    return out;
}

// Days are folded into the hours: 2 days and 3 hours give "51", not a separate day count.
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

// NULL and an empty string both give an empty text.
std::string mysql_value_text(const MysqlValue& value) {
    struct Text {
        std::string operator()(MysqlNull) const { return {}; }
        std::string operator()(std::string_view bytes) const { return base::utf8_lossy(bytes); }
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
