/*
 * Turns one cell, whatever kind of value it holds, into an integer, a text, a flag or a date. A
 * caller looks the cell up by column name through the table's shared index, then hands the
 * pointer, null for a missing column, to the rule it needs. The flag rule rests on the integer
 * rule and the optional text rule on the text rule, so a change to a base rule reaches both. Dates
 * pass through one conversion to a calendar day and milliseconds, printed day first by the text
 * rule and year first by the date rule.
 */
#include "legacy/cells.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "i18n/white_space.h"

namespace tolvix::legacy {
namespace {

// At this bound the product is 3,000,000 x 86,400,000 = 2.592e14 milliseconds, exact in a double
// and far inside an int64, and the years stay between about -6314 and 10113, which chrono can
// represent.
constexpr double kMaxDays = 3'000'000;
constexpr std::int64_t kDayMs = 86'400'000;

struct Instant {
    std::chrono::year_month_day day;
    std::int64_t ms_of_day;
};

// Milliseconds rounded half away from zero, then counted from 1899-12-30 either way.
std::optional<Instant> date_instant(double days) {
    // NaN compares false with the bound, so the limit alone would let it through to llround.
    if (!std::isfinite(days) || std::fabs(days) > kMaxDays) return std::nullopt;
    std::int64_t ms = std::llround(days * static_cast<double>(kDayMs));
    std::int64_t whole = ms / kDayMs;
    std::int64_t rest = ms % kDayMs;
    // Division truncates towards zero, so a negative remainder borrows a day to keep the time of
    // day at 0 or more: -0.25 gives whole 0 and rest -21,600,000, then whole -1 and rest
    // 64,800,000, which is 1899-12-29 18:00.
    if (rest < 0) {
        rest += kDayMs;
        --whole;
    }
    using namespace std::chrono;
    sys_days base = sys_days(year(1899) / December / 30) + std::chrono::days(whole);
    return Instant{year_month_day(base), rest};
}

template <class... A>
std::string printed(const char* pattern, A... values) {
    char buffer[64];
    // The returned length is used as it is, so a pattern's output must stay under 64 characters;
    // the longest here, a date with seconds, takes about 20.
    int n = std::snprintf(buffer, sizeof buffer, pattern, values...);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string day_text(const std::chrono::year_month_day& d) {
    return printed("%02u/%02u/%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                   static_cast<int>(d.year()));
}

// Midnight prints the day alone, and seconds are dropped, not rounded: 45000 gives "15/03/2023"
// and 45000.5 gives "15/03/2023 12:00". A date out of range gives an empty text.
std::string date_text(double days) {
    auto at = date_instant(days);
    if (!at) return {};
    if (at->ms_of_day == 0) return day_text(at->day);
    std::int64_t minutes = at->ms_of_day / 60'000;
    return day_text(at->day) + printed(" %02d:%02d", static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
}

// Truncates towards zero and clamps, because casting a double outside the int64 range is
// undefined. The bound is 2^63 itself since the largest int64 has no exact double.
std::int64_t saturate(double x) {
    if (std::isnan(x)) return 0;
    constexpr double kTop = 9223372036854775808.0;  // 2^63
    if (x >= kTop) return std::numeric_limits<std::int64_t>::max();
    if (x <= -kTop) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

}  // namespace

ColumnIndex column_index(const std::vector<std::string>& lower_names) {
    ColumnIndex out;
    for (std::size_t i = 0; i < lower_names.size(); ++i) out[lower_names[i]] = i;
    return out;
}

// The pointer leads into the row's own cells and lives no longer than they do. A row shorter than
// its table's columns counts as lacking the cell.
const Cell* find_cell(const Row& row, std::string_view lower_name) {
    if (!row.columns || !row.cells) return nullptr;
    auto it = row.columns->find(lower_name);
    if (it == row.columns->end() || it->second >= row.cells->size()) return nullptr;
    return &(*row.cells)[it->second];
}

// Takes an optional sign and ASCII digits, nothing else: "+7" gives 7, while "12,5", " 7" and a
// value beyond 64 bits give none. Callers trim first.
std::optional<std::int64_t> parse_int(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Read as unsigned so that the most negative value, one past the largest positive, still fits.
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
    if (negative) {
        if (magnitude > kTop) return std::nullopt;
        // 2^63 has no positive int64 to negate, so the smallest value is returned directly.
        return magnitude == kTop ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude >= kTop) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// Whole numbers below 1e15 print without decimals; others take the shortest fixed digits that read
// back as the same double, with a decimal comma, so 2.5 gives "2,5".
std::string number_text(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    if (std::fabs(x) < 1e15 && x == std::trunc(x)) return std::to_string(static_cast<std::int64_t>(x));
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
    std::string out(buffer, error == std::errc() ? end : buffer);
    for (char& c : out)
        if (c == '.') c = ',';
    return out;
}

std::optional<std::int64_t> cell_to_int(const Cell* cell) {
    if (!cell) return std::nullopt;
    return std::visit(
        [](const auto& v) -> std::optional<std::int64_t> {
            using T = std::decay_t<decltype(v)>;
            // bool is an integral type too, so it must be tested first or yes would give 1.
            if constexpr (std::is_same_v<T, bool>) return v ? -1 : 0;
            else if constexpr (std::is_integral_v<T>) return static_cast<std::int64_t>(v);
            else if constexpr (std::is_floating_point_v<T>) return saturate(static_cast<double>(v));
            else if constexpr (std::is_same_v<T, std::string>) return parse_int(i18n::trim_white_space(v));
            else return std::nullopt;
        },
        *cell);
}

// No integer counts as unset: the text "oui" is unset, and so is 0.4, which truncates to 0.
bool cell_is_set(const Cell* cell) {
    auto value = cell_to_int(cell);
    return value && *value != 0;
}

std::string cell_to_text(const Cell* cell) {
    if (!cell) return {};
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) return v ? "VRAI" : "FAUX";
            else if constexpr (std::is_integral_v<T>) return std::to_string(static_cast<std::int64_t>(v));
            else if constexpr (std::is_floating_point_v<T>) return number_text(static_cast<double>(v));
            else if constexpr (std::is_same_v<T, DateCell>) return date_text(v.days);
            else if constexpr (std::is_same_v<T, std::string>) return v;
            else if constexpr (std::is_same_v<T, OtherCell>) return v.text;
            else return {};
        },
        *cell);
}

std::optional<std::string> cell_text_opt(const Cell* cell) {
    if (!cell) return std::nullopt;
    std::string text = cell_to_text(cell);
    std::string_view trimmed = i18n::trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    // The trimmed view points into the local text, so it is copied before returning.
    return std::string(trimmed);
}

std::optional<std::string> row_date(const Row& row, std::string_view lower_name) {
    const Cell* cell = find_cell(row, lower_name);
    if (!cell) return std::nullopt;
    if (const auto* date = std::get_if<DateCell>(cell)) {
        auto at = date_instant(date->days);
        if (!at) return std::nullopt;
        std::int64_t seconds = at->ms_of_day / 1000;
        return printed("%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(at->day.year()),
                       static_cast<unsigned>(at->day.month()), static_cast<unsigned>(at->day.day()),
                       static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                       static_cast<int>(seconds % 60));
    }
    return cell_text_opt(cell);
}

bool value_in_set(const Row& row, int n) { return cell_is_set(find_cell(row, "color" + std::to_string(n))); }

}  // namespace tolvix::legacy
