// Exact decimal amounts: prices, costs and balances of credit. Binary floating point cannot hold them (0.045 x
// 207,739 lands just below 9,348.255, which then rounds down), so an amount counts whole millionths, every sum
// and product is exact, and rounding is done once, half away from zero, where an amount is shown.
#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvix::base {

class Decimal {
public:
    static constexpr std::int64_t kScale = 1'000'000;

    constexpr Decimal() = default;
    static constexpr Decimal from_units(std::int64_t millionths) { return Decimal(millionths); }
    static constexpr Decimal whole(std::int64_t n) { return Decimal(n * kScale); }
    // Decimal text: an optional sign, digits with one optional '.' or ',', an optional exponent. Digits past the
    // sixth decimal round half away from zero. None for any other text and for 10^12 or more.
    static std::optional<Decimal> parse(std::string_view text);
    // The decimal that the shortest text of `value` writes: a price the service sent as 0.045 is 0.045.
    static std::optional<Decimal> from_double(double value);
    // A JSON number, or a text read as a decimal once trimmed; none for anything else.
    static std::optional<Decimal> from_json(const nlohmann::json& value);

    constexpr std::int64_t units() const { return units_; }
    // The nearest double, as a JSON answer carries it.
    double to_double() const { return static_cast<double>(units_) / kScale; }
    // To `places` decimals (0 to 6), half away from zero.
    Decimal rounded(int places) const;

    // Past the range of 64 bits a result stays at its edge.
    Decimal operator+(Decimal other) const;
    Decimal operator-(Decimal other) const;
    Decimal operator*(std::int64_t n) const;
    Decimal& operator+=(Decimal other) { return *this = *this + other; }
    constexpr auto operator<=>(const Decimal&) const = default;

private:
    constexpr explicit Decimal(std::int64_t units) : units_(units) {}
    std::int64_t units_ = 0;
};

}  // namespace tolvix::base
