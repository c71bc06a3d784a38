// The account's sending history as the service is asked for it: a period of whole days ending now.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace tolvix::account {

struct HistoryPeriod {
    std::string start;  // UTC, whole seconds, "Z"
    std::string end;
};

struct HistoryWindow {
    std::chrono::sys_seconds start;
    std::chrono::sys_seconds end;
};
HistoryWindow history_window(std::int64_t days, std::chrono::system_clock::time_point now);
// `days` kept within 1 to 700 (below 2 counts as one day).
HistoryPeriod history_period(std::int64_t days, std::chrono::system_clock::time_point now);

}  // namespace tolvix::account
