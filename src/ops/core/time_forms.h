// The three RFC 3339 forms in which every moment is written as text.
#pragma once
#include <chrono>
#include <string>

namespace tolvix::api {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// UTC, whole seconds, "Z": 2025-03-04T10:15:30Z.
std::string form_u(Instant moment);
// The given offset, whole seconds, "Z" for a zero offset: 2025-03-04T11:15:30+01:00.
std::string form_o(Instant moment, int offset_minutes);
// The given offset, the fraction as needed (3, 6 or 9 digits), the offset always numeric: ...30.500+00:00.
std::string form_f(Instant moment, int offset_minutes);

}  // namespace tolvix::api
