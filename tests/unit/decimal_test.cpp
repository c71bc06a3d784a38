// Exact decimal amounts: reading them as the service writes them, adding and multiplying without drift, and
// rounding half away from zero.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/decimal.h"

namespace tolvix {
namespace {

using base::Decimal;

// Units are millionths, so 0.045 is 45,000. A seventh decimal rounds half away from zero:
// 0.0000005 gives 1 and 0.00000049 gives 0. Either a point or a comma may separate the decimals,
// but not both, and exponents are read. 999999999999.999999 is accepted while 1000000000000 is
// refused, whether written out or as 1e12.
TEST(Decimal, ReadsDecimalTextsExactlyAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> units;
    } cases[] = {
        {"0.045", 45'000},      {"0,045", 45'000},        {"-1.5", -1'500'000},       {"+2", 2'000'000},
        {"4.5e-2", 45'000},     {"4.5E+1", 45'000'000},   {".5", 500'000},            {"7.", 7'000'000},
        {"0.0000005", 1},       {"0.00000049", 0},        {"-0.0000005", -1},         {"0.00000000", 0},
        {"000012.50", 12'500'000}, {"999999999999.999999", 999'999'999'999'999'999},
        {"1000000000000", std::nullopt}, {"1e12", std::nullopt}, {"", std::nullopt}, {".", std::nullopt},
        {"1.2.3", std::nullopt}, {"1,5.2", std::nullopt}, {"12 5", std::nullopt}, {"e5", std::nullopt},
        {"5e", std::nullopt},   {"0x10", std::nullopt},   {"gratuit", std::nullopt},  {"--1", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = Decimal::parse(c.text);
        // Stops the test on a mismatch, so the units below are compared only when both sides hold
        // a value.
        ASSERT_EQ(got.has_value(), c.units.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(got->units(), *c.units) << c.text;
        }
    }
}

TEST(Decimal, JsonNumbersKeepTheDigitsTheServiceWrote) {
    EXPECT_EQ(Decimal::from_json(nlohmann::json(0.045))->units(), 45'000);
    // The stray digits lie far below a millionth and round away, leaving exactly 45.
    EXPECT_EQ(Decimal::from_json(nlohmann::json(45.00000000000107))->units(), 45'000'000);
    EXPECT_EQ(Decimal::from_json(nlohmann::json(12))->units(), 12'000'000);
    // Numbers sent as text are accepted too, with surrounding spaces and a decimal comma.
    EXPECT_EQ(Decimal::from_json(nlohmann::json(" 12,5 "))->units(), 12'500'000);
    EXPECT_FALSE(Decimal::from_json(nlohmann::json(true)));
    EXPECT_FALSE(Decimal::from_json(nlohmann::json(nullptr)));
    EXPECT_FALSE(Decimal::from_json(nlohmann::json(1e300)));
    EXPECT_FALSE(Decimal::from_double(std::numeric_limits<double>::infinity()));
}

TEST(Decimal, SumsAndProductsAreExactAndRoundHalfAwayFromZero) {
    // 207,739 SMS at 0.045: 9,348.255, which a double holds as 9,348.254999...
    const Decimal cost = *Decimal::parse("0.045") * 207'739;
    EXPECT_EQ(cost, *Decimal::parse("9348.255"));
    // 45,000 units times 207,739 is 9,348,255,000 units, exactly half way between two cents, so it
    // goes up to 9348.26. The inexact double would have rounded down to 9348.25.
    EXPECT_EQ(cost.rounded(2), *Decimal::parse("9348.26"));
    EXPECT_EQ(cost.rounded(3), cost);
    Decimal sum;
    // 100,000 additions of 45,000 units make 4,500,000,000 units, exactly 4500; adding doubles
    // would gather error on the way.
    for (int i = 0; i < 100'000; ++i) sum += *Decimal::parse("0.045");
    EXPECT_EQ(sum.to_double(), 4500.0);
    struct Case {
        const char* amount;
        int places;
        const char* rounded;
    } cases[] = {
        {"0.005", 2, "0.01"},  {"-0.005", 2, "-0.01"}, {"0.0049", 2, "0"},   {"2.999", 2, "3"},
        {"0.0005", 3, "0.001"}, {"1.2345", 0, "1"},    {"-1.5", 0, "-2"},    {"0.000001", 6, "0.000001"},
    };
    // At two places the step is 10,000 units: 0.005 is 5,000, exactly half, and becomes 0.01,
    // while 0.0049 is 4,900 and becomes 0. The sign does not change the rule, so -0.005 becomes
    // -0.01.
    for (const auto& c : cases) EXPECT_EQ(Decimal::parse(c.amount)->rounded(c.places), *Decimal::parse(c.rounded)) << c.amount;
    // Past 64 bits a result stays at its edge instead of wrapping.
    EXPECT_GT(*Decimal::parse("999999999999") * 1'000'000'000, Decimal());
    // The product would be about -10^27 units, while 64 bits stop near -9.2 × 10^18. A wrapped
    // result could land on either side of zero, so the sign is what gets checked.
    EXPECT_LT(*Decimal::parse("-999999999999") * 1'000'000'000, Decimal());
}

}  // namespace
}  // namespace tolvix
