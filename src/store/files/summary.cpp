/*
 * Builds a short summary of a campaign file from a read-only connection, and holds the date
 * parsing and formatting it needs. The recipient count decides whether there is a summary at all;
 * the message, sendings and file date that follow merely leave their fields unset when they cannot
 * be read. Sending dates are parsed to instants so that ones written with different offsets
 * compare correctly, then formatted back with the offset they came with.
 */
#include "store/files/summary.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <vector>

#include "store/connection.h"
#include "store/files/files.h"

namespace tolvix::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Checks the bounds itself, so callers may pass a position past the end. `out` may hold a partial
// value when the result is false.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

std::optional<std::string> utc_seconds(fs::file_time_type when) {
    // The file clock's epoch is its own, so the time is converted to the system clock first; floor
    // keeps times before 1970 from rounding up.
    std::time_t t = system_clock::to_time_t(floor<seconds>(file_clock::to_sys(when)));
    std::tm tm{};
    if (!::gmtime_r(&t, &tm)) return std::nullopt;
    char buf[32];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) return std::nullopt;
    return std::string(buf);
}

}  // namespace

std::optional<OffsetTime> parse_rfc3339(std::string_view s) {
    int y, mo, d, h, mi, se;
    // The length test must come before the s[4] to s[16] accesses, which have no bounds check of
    // their own.
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
        s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
        return std::nullopt;
    year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    // ok() rejects dates such as 30 February. Second 60, a leap second, is accepted and rolls into
    // the next minute in the sum below.
    if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
    std::size_t at = 19;
    std::int64_t nanos = 0;
    if (at < s.size() && s[at] == '.') {
        std::size_t start = ++at;
        int scale = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            // Digits after the ninth are read but dropped, so the value is cut, not rounded. For
            // ".25", nanos is 25 and scale 2 here, and the padding below multiplies by ten seven
            // times to reach 250000000.
            if (scale < 9) {
                nanos = nanos * 10 + (s[at] - '0');
                ++scale;
            }
            ++at;
        }
        if (at == start) return std::nullopt;
        for (; scale < 9; ++scale) nanos *= 10;
    }
    int offset = 0;
    if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
        ++at;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        int oh, om;
        if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        offset = (oh * 60 + om) * (s[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    // Trailing text makes the whole value invalid.
    if (at != s.size()) return std::nullopt;
    auto local = sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) + nanoseconds(nanos);
    // The written time is local, so its offset is subtracted: 2024-03-01T00:30:00+02:00 has offset
    // 120 and gives the instant 2024-02-29T22:30:00Z.
    return OffsetTime{local - minutes(offset), offset};
}

std::string format_offset_time(const OffsetTime& time) {
    auto local = time.instant + minutes(time.offset_minutes);
    // floor, unlike a truncating cast, keeps the time of day positive for instants before 1970.
    auto day_start = floor<days>(local);
    year_month_day ymd(day_start);
    hh_mm_ss<nanoseconds> clock(local - day_start);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    std::string out = buf;
    auto nanos = clock.subseconds().count();
    if (nanos != 0) {
        char frac[16];
        // The shortest exact form is chosen: 250000000 gives ".250", 250500000 gives ".250500",
        // and 1 gives ".000000001".
        if (nanos % 1000000 == 0) std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1000000));
        else if (nanos % 1000 == 0) std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1000));
        else std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
        out += frac;
    }
    int off = time.offset_minutes;
    // The sign is printed apart from the hours, since -30 / 60 is 0 and would lose it: -30 gives
    // "-00:30".
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", off < 0 ? '-' : '+', std::abs(off) / 60, std::abs(off) % 60);
    return out + buf;
}

std::optional<CampaignSummary> work_summary(const fs::path& path, system_clock::time_point now) {
    auto conn = open_connection(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!conn) return std::nullopt;
    CampaignSummary summary;
    {
        auto count = conn->prepare("SELECT COUNT(*) FROM recipients");
        if (!count) return std::nullopt;
        auto row = count->step();
        if (!row || !*row) return std::nullopt;
        summary.recipients = count->integer(0);
    }
    if (auto message = conn->prepare("SELECT TRIM(COALESCE(text, '')) <> '' FROM message WHERE id = 1")) {
        auto row = message->step();
        summary.hasMessage = row && *row && message->integer(0) != 0;
    }
    // Cancelled and failed sendings, and kinds other than these two, count neither as upcoming nor
    // as sent.
    auto sendings = conn->prepare(
        "SELECT status, requested_at, scheduled_for FROM sendings WHERE kind IN ('real', 'legacy') "
        "AND status NOT IN ('cancelled', 'error')");
    if (sendings) {
        std::optional<OffsetTime> next, last;
        for (;;) {
            auto row = sendings->step();
            // A failed step ends the loop like the last row does, keeping what was gathered so
            // far.
            if (!row || !*row) break;
            std::optional<OffsetTime> when;
            if (auto scheduled = sendings->optional_text(2)) when = parse_rfc3339(*scheduled);
            // The request time stands in when the scheduled time is NULL or does not parse; with
            // neither, the row is skipped.
            if (!when) when = parse_rfc3339(sendings->text(1));
            if (!when) continue;
            if (sendings->text(0) == "scheduled" && when->instant > now) {
                ++summary.upcoming;
                // A scheduled sending whose time has passed falls to the branch below and counts
                // as sent. One with another status and a future time counts in neither.
                if (!next || when->instant < next->instant) next = when;
            } else if (when->instant <= now) {
                // On equal instants the later row wins, which matters only for the offset shown.
                if (!last || !(when->instant < last->instant)) last = when;
            }
        }
        if (next) summary.nextScheduled = format_offset_time(*next);
        if (last) summary.lastSent = format_offset_time(*last);
    }
    std::error_code ec;
    auto written = fs::last_write_time(path, ec);
    if (!ec) summary.modifiedAt = utc_seconds(written);
    summary.path = path.string();
    return summary;
}

}  // namespace tolvix::files
