/*
 * Checks the texts that form_u, form_o and form_f write for a moment in time. Each test walks a
 * table of cases, and the first three tests start mostly from kBase, so moving that moment means
 * rewriting their expected texts. The last test passes stored RFC 3339 texts through
 * files::parse_rfc3339 and writes the parsed instant and offset again with form_f, which ties the
 * reader to the writer.
 */
#include "ops/core/time_forms.h"

#include <gtest/gtest.h>

#include "store/files/summary.h"

namespace tolvix::api {
namespace {

using namespace std::chrono;

// 2025-03-04T10:15:30Z
const Instant kBase = Instant(sys_days{year{2025} / 3 / 4} + hours{10} + minutes{15} + seconds{30});

// The cut goes towards the past, not towards zero: one nanosecond before 1970 must read 23:59:59
// of 1969, where dropping the fraction of a negative count would give midnight of 1970.
TEST(TimeForms, FormUDropsTheFractionWithoutRounding) {
    struct Case {
        Instant moment;
        const char* text;
    } cases[] = {
        {kBase, "2025-03-04T10:15:30Z"},
        {kBase + milliseconds{999}, "2025-03-04T10:15:30Z"},
        {kBase + nanoseconds{999'999'999}, "2025-03-04T10:15:30Z"},
        {Instant(sys_days{year{1970} / 1 / 1}) - nanoseconds{1}, "1969-12-31T23:59:59Z"},
        {Instant(sys_days{year{2024} / 12 / 31} + hours{23} + minutes{59} + seconds{59}), "2024-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(form_u(c.moment), c.text);
}

// Offsets are minutes east of UTC and are added to the clock time, so 10:15:30 at -240 reads
// 06:15:30. The fraction is dropped here too.
TEST(TimeForms, FormOWritesTheOffsetOrZ) {
    struct Case {
        Instant moment;
        int offset;
        const char* text;
    } cases[] = {
        {kBase, 0, "2025-03-04T10:15:30Z"},
        {kBase, -240, "2025-03-04T06:15:30-04:00"},
        {kBase, 60, "2025-03-04T11:15:30+01:00"},
        {kBase + milliseconds{750}, 330, "2025-03-04T15:45:30+05:30"},
        // The local date moves with the offset.
        {kBase, 14 * 60, "2025-03-05T00:15:30+14:00"},
        {kBase, -12 * 60, "2025-03-03T22:15:30-12:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(form_o(c.moment, c.offset), c.text) << c.offset;
}

// The fraction takes 0, 3, 6 or 9 digits, the shortest group that loses nothing: 123,400
// microseconds give .123400, not .1234. The sign covers the whole offset, so -90 is -01:30.
TEST(TimeForms, FormFWritesTheFractionAsNeededAndAlwaysANumericOffset) {
    struct Case {
        Instant moment;
        int offset;
        const char* text;
    } cases[] = {
        {kBase, 0, "2025-03-04T10:15:30+00:00"},
        {kBase + milliseconds{500}, 0, "2025-03-04T10:15:30.500+00:00"},
        {kBase + microseconds{1}, 0, "2025-03-04T10:15:30.000001+00:00"},
        {kBase + nanoseconds{1}, 0, "2025-03-04T10:15:30.000000001+00:00"},
        {kBase + microseconds{123'400}, 0, "2025-03-04T10:15:30.123400+00:00"},
        {kBase + milliseconds{20}, -90, "2025-03-04T08:45:30.020-01:30"},
    };
    for (const auto& c : cases) EXPECT_EQ(form_f(c.moment, c.offset), c.text);
}

TEST(TimeForms, StoredTextsWrittenAnewInFormF) {
    struct Case {
        const char* stored;
        const char* text;
    } cases[] = {
        {"2025-03-04T10:15:30Z", "2025-03-04T10:15:30+00:00"},
        {"2025-03-04T11:15:30+01:00", "2025-03-04T11:15:30+01:00"},
        {"2025-03-04T10:15:30.5Z", "2025-03-04T10:15:30.500+00:00"},
        {"2025-03-04T06:15:30.000000001-04:00", "2025-03-04T06:15:30.000000001-04:00"},
    };
    for (const auto& c : cases) {
        auto parsed = files::parse_rfc3339(c.stored);
        ASSERT_TRUE(parsed) << c.stored;
        // The clock time and offset of the stored text survive, while its spelling changes: Z
        // becomes +00:00 and .5 becomes .500.
        EXPECT_EQ(form_f(parsed->instant, parsed->offset_minutes), c.text) << c.stored;
    }
}

}  // namespace
}  // namespace tolvix::api
