/*
 * Turns a number of days into a UTC window ending at the given moment, cut to the second; the text
 * form is made from that same window, so the two agree.
 */
#include "account/history.h"

#include <algorithm>

#include "ops/core/time_forms.h"

namespace tolvix::account {

HistoryWindow history_window(std::int64_t days, std::chrono::system_clock::time_point now) {
    // The upper bound also keeps the multiplication below far from overflow.
    const std::int64_t kept = days < 2 ? 1 : std::min<std::int64_t>(days, 700);
    const auto end = std::chrono::floor<std::chrono::seconds>(now);
    return {end - std::chrono::seconds(kept * 86'400), end};
}

HistoryPeriod history_period(std::int64_t days, std::chrono::system_clock::time_point now) {
    const HistoryWindow window = history_window(days, now);
    return {api::form_u(window.start), api::form_u(window.end)};
}

}  // namespace tolvix::account
