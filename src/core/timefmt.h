// Dates and times written for the user: in the account's time zone, or in the computer's local time.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace tolvix::timefmt {

// Conversions: %d %m %Y %H %M %S, %-I (1 to 12) and %p (AM or PM); every other character is copied.
// Written by hand: strftime's %-I and %p depend on the C library and the locale.
std::string format_in_zone(std::chrono::system_clock::time_point instant, std::string_view format);

// The same conversions in the computer's local time, whatever the account's zone.
std::string format_local(std::chrono::system_clock::time_point instant, std::string_view format);

// The same conversions at a fixed offset from UTC, as a time written with that offset reads.
std::string format_at_offset(std::chrono::system_clock::time_point instant, int offset_minutes, std::string_view format);

// The offset of the account's zone at that instant, or of the computer's local time when none is set.
int zone_offset_minutes(std::chrono::system_clock::time_point instant);

}  // namespace tolvix::timefmt
