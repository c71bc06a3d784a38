// Placeholder until the selection module lands: the one record the requests read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tolvix::sending {

struct SelectedRecipient {
    std::int64_t id = 0;
    std::string token;
    std::string msisdn;
    std::string country;
    std::vector<std::string> cells;
};

}  // namespace tolvix::sending
