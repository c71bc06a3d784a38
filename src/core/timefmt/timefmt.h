// Dates and times written for the user: in the account's time zone, or in the computer's local time.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace tolvix::timefmt {

// Conversions: %d %m %Y %H %M %S, %-I (1 to 12) and %p (AM or PM); every other character is copied.
// Written by hand: strftime's %-I and %p depend on the C library and the locale.
std::string format_in_zone(std::chrono::system_clock::time_point instant, std::string_view format);

// format_in_zone for many instants in a row: the account's zone, or the computer's local time rules, are looked
// up once, when it is made, and the zone's last offset is kept while the instants stay within its span. One
// per thread.
class ZoneFormat {
public:
    ZoneFormat();
    std::string format(std::chrono::system_clock::time_point instant, std::string_view format);

private:
    const date::time_zone* zone_;
    std::chrono::sys_seconds begin_{}, end_{};
    std::chrono::seconds offset_{};
};

// The same conversions in the computer's local time, whatever the account's zone.
std::string format_local(std::chrono::system_clock::time_point instant, std::string_view format);

// The same conversions at a fixed offset from UTC, as a time written with that offset reads.
std::string format_at_offset(std::chrono::system_clock::time_point instant, int offset_minutes, std::string_view format);

// The offset of the account's zone at that instant, or of the computer's local time when none is set.
int zone_offset_minutes(std::chrono::system_clock::time_point instant);

}  // namespace tolvix::timefmt
