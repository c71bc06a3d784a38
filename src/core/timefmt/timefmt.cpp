/*
 * Turns an instant into text in three steps: shift it by a UTC offset, split the shifted seconds
 * into calendar and clock fields, then expand the format over those fields. The entry points
 * differ in where the offset comes from: the account's zone, the computer's local rules or the
 * caller. Without an account zone, the zone functions fall back on the C library's local time,
 * whose rules are shared by the whole process and reread by tzset.
 */
#include "core/timefmt/timefmt.h"

#include <ctime>

#include <date/tz.h>

#include "i18n/time_zone.h"

namespace tolvix::timefmt {

namespace {

using namespace std::chrono;

struct Fields {
    long long year;
    unsigned month, day, hour, minute, second;
};

// Pads with zeros up to `width` but never cuts: 7 at width 2 gives "07", 12345 at width 4 stays
// whole. The sign is not counted in the width, so -5 at width 4 gives "-0005".
void append_number(std::string& out, long long value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0) out.push_back('-');
    for (int pad = width - static_cast<int>(digits.size()); pad > 0; --pad) out.push_back('0');
    out.append(digits);
}

// A "%" that starts no known conversion, or that ends the format, is copied alone, and the
// character after it is then read afresh: on the 5th, "%%d" gives "%05".
std::string write(const Fields& f, std::string_view format) {
    std::string out;
    out.reserve(format.size() + 16);
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out.push_back(c);
            continue;
        }
        char conv = format[i + 1];
        switch (conv) {
            case 'd': append_number(out, f.day, 2); break;
            case 'm': append_number(out, f.month, 2); break;
            case 'Y': append_number(out, f.year, 4); break;
            case 'H': append_number(out, f.hour, 2); break;
            case 'M': append_number(out, f.minute, 2); break;
            case 'S': append_number(out, f.second, 2); break;
            case 'p': out.append(f.hour < 12 ? "AM" : "PM"); break;
            case '-':
                if (i + 2 < format.size() && format[i + 2] == 'I') {
                    // Hours 0 and 12 both leave 0 here and are written 12; 13 leaves 1.
                    unsigned h12 = f.hour % 12;
                    append_number(out, h12 == 0 ? 12 : h12, 1);
                    i += 2;
                    continue;
                }
                out.push_back(c);
                continue;
            default:
                out.push_back(c);
                continue;
        }
        ++i;
    }
    return out;
}

// The local wall-clock time, carried as seconds since the epoch of that wall clock.
Fields fields_of(sys_seconds local) {
    // Rounding down matters before 1970: one second before the epoch falls on 31 December 1969
    // with 23:59:59 left over, where truncation would give 1 January and a negative time of day.
    auto day = floor<days>(local);
    year_month_day ymd{day};
    hh_mm_ss<seconds> tod{local - day};
    return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
            static_cast<unsigned>(tod.hours().count()), static_cast<unsigned>(tod.minutes().count()),
            static_cast<unsigned>(tod.seconds().count())};
}

// Without tzset, localtime_r keeps the rules it last read.
Fields local_fields_as_read(system_clock::time_point instant) {
    auto secs = floor<seconds>(instant);
    std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
    std::tm tm{};
    // An instant the C library cannot convert is written in UTC.
    if (!localtime_r(&t, &tm)) return fields_of(sys_seconds{secs.time_since_epoch()});
    return fields_of(sys_seconds{secs.time_since_epoch() + seconds{tm.tm_gmtoff}});
}

Fields local_fields(system_clock::time_point instant) {
    // tzset picks up a TZ changed since the last call; localtime_r alone may not.
    tzset();
    return local_fields_as_read(instant);
}

}  // namespace

std::string format_in_zone(system_clock::time_point instant, std::string_view format) {
    return ZoneFormat().format(instant, format);
}

ZoneFormat::ZoneFormat() : zone_(i18n::account_time_zone()) {
    // format uses local_fields_as_read, which does not call tzset, so the local rules have to be
    // loaded here.
    if (!zone_) tzset();
}

std::string ZoneFormat::format(system_clock::time_point instant, std::string_view format) {
    if (!zone_) return write(local_fields_as_read(instant), format);
    auto secs = floor<seconds>(instant);
    // Both bounds start at the epoch, which makes an empty span, so the first call always asks the
    // zone. The end is exclusive: an instant exactly at a change of offset takes the new one.
    if (!(secs >= begin_ && secs < end_)) {
        auto info = zone_->get_info(date::sys_seconds{secs.time_since_epoch()});
        begin_ = sys_seconds{info.begin.time_since_epoch()};
        end_ = sys_seconds{info.end.time_since_epoch()};
        offset_ = info.offset;
    }
    return write(fields_of(secs + offset_), format);
}

std::string format_local(system_clock::time_point instant, std::string_view format) {
    return write(local_fields(instant), format);
}

std::string format_at_offset(system_clock::time_point instant, int offset_minutes, std::string_view format) {
    auto secs = floor<seconds>(instant);
    return write(fields_of(sys_seconds{secs.time_since_epoch() + minutes{offset_minutes}}), format);
}

int zone_offset_minutes(system_clock::time_point instant) {
    auto secs = floor<seconds>(instant);
    if (const date::time_zone* zone = i18n::account_time_zone()) {
        auto info = zone->get_info(date::sys_seconds{secs.time_since_epoch()});
        // Seconds are cut toward zero: an offset of -561 seconds answers -9. The division in the
        // local branch below rounds the same way.
        return static_cast<int>(duration_cast<minutes>(info.offset).count());
    }
    std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
    tzset();
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return 0;
    return static_cast<int>(tm.tm_gmtoff / 60);
}

}  // namespace tolvix::timefmt
