// The browser sign-in: authorisation code with PKCE, the redirect received on a loopback listener, the code
// exchanged and the ID token checked, then the session established.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "auth/auth_state.h"
#include "auth/records.h"
#include "base/result.h"

namespace tolvix::auth {

class CancelSignal {
public:
    CancelSignal();
    ~CancelSignal();
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;
    void fire();
    int fd() const { return fd_; }  // readable once fired

private:
    int fd_ = -1;
};

// base64url of n secure random bytes, without padding.
std::string random_token(std::size_t bytes);
// base64url of the SHA-256 of the verifier.
std::string pkce_challenge(std::string_view verifier);
std::string redirect_address(std::uint16_t port);
Result<std::string> authorize_url(const OAuthConfig& config, std::string_view state, std::string_view challenge);
// The decoded value of the first parameter of that name in the address's query.
std::optional<std::string> query_param(std::string_view address, std::string_view name);
// Writes the whole answer page to the connection, then shuts its sending side; failures are ignored.
void login_page(int connection, std::string_view status, std::string_view title, std::string_view text);

// A TCP listener on 127.0.0.1; closed when dropped.
class Listener {
public:
    static Result<Listener> bind(std::uint16_t port);
    Listener(Listener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Listener& operator=(Listener&&) = delete;
    ~Listener();
    int fd() const { return fd_; }

private:
    explicit Listener(int fd) : fd_(fd) {}
    int fd_ = -1;
};

struct Authorized {
    std::string code;
    std::string state;
};
struct Cancelled {};
struct TimedOut {};
using LoopbackResult = std::variant<Authorized, std::string, Cancelled, TimedOut>;

// Serves one connection at a time until the redirect with the expected state arrives, the signal fires or
// the deadline passes; the listener is closed when it returns.
LoopbackResult loopback_login(Listener listener, const std::string& expectedState, const CancelSignal& cancel,
                              std::chrono::steady_clock::time_point deadline);

struct LoginHooks {
    // Opens the address in the user's browser.
    std::function<Result<void>(const std::string& address)> openBrowser;
    // Restores and focuses the main window; failures are its own business.
    std::function<void()> bringForward;
};

// auth_login: the profile, or one message.
Result<UserProfile> login(AuthState& state, const OAuthConfig& config, const LoginHooks& hooks);
// auth_cancel: fires the pending sign-in's signal, when there is one.
void cancel_login(AuthState& state);

struct LoginLimits {
    std::chrono::milliseconds wait{300'000};
    std::chrono::milliseconds read{5'000};
};
namespace testing {
void set_login_limits(LoginLimits limits);
}

}  // namespace tolvix::auth
