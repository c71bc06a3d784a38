/*
 * Checks that instants become text through a strftime-like pattern, in the account's zone when one
 * is set and otherwise in the local time of TZ. Instants are built in UTC, so each expected text
 * shows the offset that was applied. The account zone and TZ are process-wide, so scope guards set
 * them and must be alive while the formatting runs. The last test holds a reusable formatter to
 * the results of the one-shot function.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/timefmt/timefmt.h"
#include "i18n/time_zone.h"
#include "temp_dir.h"

namespace tolvix {
namespace {

using namespace std::chrono;

system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min) {
    return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min};
}

struct Zone {
    // The zone is process-wide. The destructor clears it instead of putting back an earlier one,
    // so nested guards would leave no account zone after the inner one ends.
    explicit Zone(std::optional<std::string_view> name) { i18n::set_time_zone(name); }
    ~Zone() { i18n::set_time_zone(std::nullopt); }
};

TEST(TimeFormat, FixedInstantsInTheAccountZone) {
    struct Case {
        std::string_view zone, format, out;
        system_clock::time_point at;
    };
    auto july = utc(2025, 7, 1, 5, 0);
    auto january = utc(2025, 1, 15, 12, 5);
    // The same July instant, 05:00 UTC, reads 07:00 in Paris (+2), 09:00 in Réunion (+4) and 19:00
    // the day before in Tahiti (-10), so the date has to move with the hour. On the 12-hour clock
    // midnight is 12 AM and 12:05 is PM.
    for (const auto& c : std::initializer_list<Case>{
             {"Europe/Paris", "%d/%m/%Y %H:%M", "01/07/2025 07:00", july},
             {"Indian/Reunion", "%d/%m/%Y %H:%M", "01/07/2025 09:00", july},
             {"Pacific/Tahiti", "%d/%m/%Y %H:%M", "30/06/2025 19:00", july},
             {"Europe/Paris", "%m/%d/%Y at %-I:%M %p", "01/15/2025 at 1:05 PM", january},
             {"Europe/Paris", "%d.%m.%Y %Hh%M", "15.01.2025 13h05", january},
             {"Europe/Paris", "%Y%m%d-%H%M%S", "20250115-130500", january},
             {"UTC", "%-I:%M %p", "12:05 PM", january},
             {"UTC", "%-I %p", "12 AM", utc(2025, 1, 15, 0, 0)},
             {"UTC", "100% %q %-", "100% %q %-", january},  // unknown conversions are copied
         }) {
        Zone zone(c.zone);
        EXPECT_EQ(timefmt::format_in_zone(c.at, c.format), c.out) << c.zone << " " << c.format;
    }
}

TEST(TimeFormat, LocalTimeWithoutAccountZone) {
    auto january = utc(2025, 1, 15, 12, 5);
    {
        test::ScopedEnv tz("TZ", "Pacific/Tahiti");
        EXPECT_EQ(timefmt::format_in_zone(january, "%d/%m/%Y %H:%M"), "15/01/2025 02:05");
        Zone paris("Europe/Paris");
        EXPECT_EQ(timefmt::format_in_zone(january, "%H:%M"), "13:05");  // the account zone wins over TZ
        // format_local passes over the account zone still in force and follows TZ: 12:05 UTC less
        // ten hours is 02:05.
        EXPECT_EQ(timefmt::format_local(january, "%H:%M"), "02:05");
    }
    test::ScopedEnv tz("TZ", "Indian/Reunion");
    Zone none(std::nullopt);
    EXPECT_EQ(timefmt::format_in_zone(january, "%Y-%m-%d %H:%M:%S"), "2025-01-15 16:05:00");
}

// One formatter for a whole export: instants on both sides of the summer and winter changes, forth and back,
// read as format_in_zone reads each alone, in the account's zone and in the local time of TZ.
TEST(TimeFormat, OneZoneFormatAcrossTheClockChanges) {
    // Pairs sit one minute apart around each change. Paris moves at 01:00 UTC on 30 March and 26
    // October, New York at 07:00 UTC on 9 March and 06:00 UTC on 2 November. Going back to an
    // earlier instant catches an offset kept from the previous call.
    const system_clock::time_point instants[] = {
        utc(2025, 3, 30, 0, 59), utc(2025, 3, 30, 1, 0),  utc(2025, 10, 26, 0, 59), utc(2025, 10, 26, 1, 0),
        utc(2025, 3, 30, 0, 59), utc(2024, 12, 31, 23, 0), utc(2025, 10, 26, 1, 0),  utc(2025, 7, 1, 5, 0),
        utc(2025, 3, 9, 6, 59),  utc(2025, 3, 9, 7, 0),   utc(2025, 11, 2, 5, 59),  utc(2025, 11, 2, 6, 0)};
    test::ScopedEnv tz("TZ", "America/New_York");
    for (std::optional<std::string_view> name : {std::optional<std::string_view>("Europe/Paris"), std::optional<std::string_view>()}) {
        Zone zone(name);
        timefmt::ZoneFormat once;
        for (auto at : instants)
            EXPECT_EQ(once.format(at, "%d/%m/%Y %H:%M"), timefmt::format_in_zone(at, "%d/%m/%Y %H:%M"))
                << name.value_or("local") << " " << floor<seconds>(at).time_since_epoch().count();
    }
    Zone paris("Europe/Paris");
    timefmt::ZoneFormat once;
    EXPECT_EQ(once.format(utc(2025, 3, 30, 0, 59), "%H:%M"), "01:59");
    // One minute after 01:59 the Paris clock reads 03:00, since the hour from 02:00 is skipped;
    // the next line goes back across the change.
    EXPECT_EQ(once.format(utc(2025, 3, 30, 1, 0), "%H:%M"), "03:00");
    EXPECT_EQ(once.format(utc(2025, 3, 30, 0, 59), "%H:%M"), "01:59");
}

}  // namespace
}  // namespace tolvix
