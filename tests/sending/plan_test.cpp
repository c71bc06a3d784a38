// The cut of a sending into batches and the refusals of a plan outside the limits, at a fixed current time.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sending/plan.h"

namespace tolvix::test {
namespace {

using namespace std::chrono;

// 4 March 2025, 10:00 in Paris (UTC+1).
const files::OffsetTime kNow{sys_days{year{2025} / 3 / 4} + hours{9}, 60};

// Batches turned on, with the given size and an interval in minutes.
Batches on(std::int64_t size, std::int64_t interval = 60) { return {true, size, interval}; }

Result<std::vector<PlannedBatch>> plan(const Batches& b, std::uint64_t total,
                                       std::optional<std::string_view> at = std::nullopt) {
    return sending::plan_batches(b, total, at, kNow);
}

// For plans expected to succeed. A refusal is recorded as a failure with its message, and an empty
// list is returned.
std::vector<PlannedBatch> planned(const Batches& b, std::uint64_t total,
                                  std::optional<std::string_view> at = std::nullopt) {
    auto got = plan(b, total, at);
    EXPECT_TRUE(got) << got.error();
    return got ? *got : std::vector<PlannedBatch>{};
}

TEST(BatchPlan, BatchesFollowTheStartInItsOffsetAndTheFirstOfAnImmediateSendHasNoTime) {
    // 2500 recipients in batches of 1000 give 1000, 1000 and the remaining 500, an hour apart from
    // the fixed 10:00.
    EXPECT_EQ(planned(on(1000), 2500), (std::vector<PlannedBatch>{{1000, std::nullopt},
                                                                  {1000, "2025-03-04T11:00:00+01:00"},
                                                                  {500, "2025-03-04T12:00:00+01:00"}}));
    // A scheduled start keeps the offset it was written with, and drops its fraction.
    EXPECT_EQ(planned(on(1000), 2500, "2025-03-05T08:30:00.750-05:00"),
              (std::vector<PlannedBatch>{{1000, "2025-03-05T08:30:00-05:00"},
                                         {1000, "2025-03-05T09:30:00-05:00"},
                                         {500, "2025-03-05T10:30:00-05:00"}}));
    // A start written with Z keeps that form and is not rewritten as +00:00.
    EXPECT_EQ(planned(on(1000), 2500, "2025-03-05T08:30:00Z")[1].at, "2025-03-05T09:30:00Z");
}

TEST(BatchPlan, OneBatchWhenBatchesAreOffOrOneBatchHoldsEverything) {
    struct Case {
        Batches batches;
        std::uint64_t total;
    };
    // The size and interval are checked only when there is something to cut: a single recipient
    // passes with a size of 0 or -4, and so does an interval of 1 minute when batches are off.
    for (const auto& c : {Case{{false, 1000, 60}, 50'000}, Case{on(1000), 1000}, Case{on(0), 1}, Case{on(-4), 1},
                          Case{{false, 0, 1}, 7}}) {
        EXPECT_EQ(planned(c.batches, c.total), (std::vector<PlannedBatch>{{c.total, std::nullopt}})) << c.total;
        EXPECT_EQ(planned(c.batches, c.total, "2025-03-04T12:00:00+01:00"),
                  (std::vector<PlannedBatch>{{c.total, "2025-03-04T12:00:00+01:00"}}));
    }
}

// The start is checked even when one batch holds everything, as in the first three cases; the
// size, the number of batches and the spacing matter only for a real cut.
TEST(BatchPlan, RefusalsGiveTheirMessagesAtTheFirstFailingStep) {
    struct Case {
        Batches batches;
        std::uint64_t total;
        std::optional<std::string_view> at;
        std::string message;
    };
    // The cases sit just past each limit: 299 seconds ahead, 90 days and one second, 101 batches,
    // 14 minutes. A spacing of 129,601 minutes exceeds 90 days by itself, whereas 129,600 is
    // allowed but puts the third batch at 180 days. That date is written in the offset of the
    // start, hence 10:00 in August.
    const std::vector<Case> cases = {
        {on(1000), 10, "demain", "Date d'envoi illisible."},
        {on(1000), 10, "2025-03-04T10:04:59+01:00", "Un envoi planifié doit partir au moins 5 minutes plus tard."},
        {on(1000), 10, "2025-06-02T09:00:01Z", "L'envoi ne peut pas être planifié à plus de 90 jours."},
        {on(0), 2, std::nullopt, "Indiquez le nombre de SMS par tranche."},
        {on(-1), 2, std::nullopt, "Indiquez le nombre de SMS par tranche."},
        {on(100), 10'001, std::nullopt,
         "101 tranches de 100 : c'est au-delà de 100 tranches. Augmentez la taille des tranches (au moins 101)."},
        {on(100, 14), 200, std::nullopt, "Espacez les tranches d'au moins 15 minutes."},
        {on(100, -60), 200, std::nullopt, "Espacez les tranches d'au moins 15 minutes."},
        {on(100, 129'601), 200, std::nullopt,
         "Espacement trop grand : l'envoi ne peut pas être planifié à plus de 90 jours."},
        {on(100, 129'600), 300, std::nullopt,
         "La dernière tranche partirait le 31/08/2025 à 10:00 : l'envoi ne peut pas être planifié à plus de 90 "
         "jours. Réduisez l'espacement ou augmentez la taille des tranches."},
    };
    for (const auto& c : cases) {
        auto got = plan(c.batches, c.total, c.at);
        ASSERT_FALSE(got) << c.message;
        EXPECT_EQ(got.error(), c.message);
    }
}

// The counterpart of the refusals: the same limits, met exactly, must pass.
TEST(BatchPlan, LimitsAreInclusive) {
    EXPECT_TRUE(plan(on(1000), 10, "2025-03-04T10:05:00+01:00"));  // exactly 300 s ahead
    EXPECT_TRUE(plan(on(1000), 10, "2025-06-02T09:00:00Z"));       // exactly 90 days ahead
    EXPECT_EQ(planned(on(100, 15), 200)[1].at, "2025-03-04T10:15:00+01:00");
    // Two batches 90 days apart are accepted, as the second leaves exactly on the limit.
    EXPECT_EQ(planned(on(100, 129'600), 200)[1].at, "2025-06-02T10:00:00+01:00");
    EXPECT_EQ(planned(on(100), 10'000).size(), 100u);
}

}  // namespace
}  // namespace tolvix::test
