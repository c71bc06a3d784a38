// The session of this process: the access token in memory and the sign-in configuration in use.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tolvix::auth {

struct AuthState {
    std::mutex sessionMutex;
    std::optional<std::string> accessToken;
    uint64_t expiry = 0;  // Unix seconds
    std::mutex cancelMutex;
};

}  // namespace tolvix::auth
