#include "ops/core/time_forms.h"

#include <date/date.h>

#include <cstdlib>

#include "store/files/summary.h"

namespace tolvix::api {
namespace {

using namespace std::chrono;

// Whole seconds toward the past, so that 10:15:30.999 stays at 30 (and a moment before 1970 does not round up).
std::string whole_seconds(Instant moment, int offset_minutes) {
    return date::format("%Y-%m-%dT%H:%M:%S", floor<seconds>(moment) + minutes(offset_minutes));
}

std::string numeric_offset(int offset_minutes) {
    int magnitude = std::abs(offset_minutes);
    std::string out(1, offset_minutes < 0 ? '-' : '+');
    out += static_cast<char>('0' + magnitude / 600);
    out += static_cast<char>('0' + magnitude / 60 % 10);
    out += ':';
    out += static_cast<char>('0' + magnitude % 60 / 10);
    out += static_cast<char>('0' + magnitude % 10);
    return out;
}

}  // namespace

std::string form_u(Instant moment) { return whole_seconds(moment, 0) + "Z"; }

std::string form_o(Instant moment, int offset_minutes) {
    return whole_seconds(moment, offset_minutes) + (offset_minutes == 0 ? "Z" : numeric_offset(offset_minutes));
}

// The campaign summary writes the same form for the times it reads back from the file.
std::string form_f(Instant moment, int offset_minutes) {
    return files::format_offset_time(files::OffsetTime{moment, offset_minutes});
}

}  // namespace tolvix::api
