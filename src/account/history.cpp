#include "account/history.h"

#include <algorithm>

#include "ops/core/time_forms.h"

namespace tolvix::account {

HistoryPeriod history_period(std::int64_t days, std::chrono::system_clock::time_point now) {
    const std::int64_t kept = days < 2 ? 1 : std::min<std::int64_t>(days, 700);
    const auto end = std::chrono::floor<std::chrono::seconds>(now);
    const auto start = end - std::chrono::seconds(kept * 86'400);
    return {api::form_u(start), api::form_u(end)};
}

}  // namespace tolvix::account
