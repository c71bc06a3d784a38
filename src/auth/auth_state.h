// The session of this process: the access token in memory with its expiry and the sign-in configuration
// in use, and the cancel signal of a pending browser sign-in.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/records.h"

namespace tolvix::auth {

struct AuthSession {
    std::optional<std::string> access_token;
    std::uint64_t expires_at = 0;  // Unix seconds
    std::optional<OAuthConfig> config;
    // The signed-in account's technical id; it names the account's local blocklists.
    std::optional<std::string> technical_id;
    // A rotated refresh token that the credential store refused: the server has already retired the old
    // one, so the next refresh uses this one.
    std::optional<std::string> unsaved_refresh_token;
};

// One-shot: fired, or dropped, it wakes the waiting sign-in.
class CancelSignal;

struct AuthState {
    // Held across a whole refresh, so that concurrent callers wait and then reuse the fresh token.
    std::mutex sessionMutex;
    AuthSession session;
    std::mutex cancelMutex;
    std::shared_ptr<CancelSignal> loginCancel;  // the sending half of the pending sign-in
};

}  // namespace tolvix::auth
