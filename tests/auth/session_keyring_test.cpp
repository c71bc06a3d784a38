// The stored session in a real gnome-keyring (run inside a private D-Bus session by its script): a
// sign-in stores it, a later start restores it, logout removes it.
#include <gtest/gtest.h>

#include "auth/browser_login.h"
#include "auth/session.h"
#include "auth/session_store.h"
#include "browser_double.h"
#include "fake_account.h"
#include "proxies.h"
#include "test_env.h"

namespace tolvix::auth {
namespace {

TEST(SessionKeyring, SignInRestartRestoreLogout) {
    fakes::TestEnv::get().reset();
    platform::set_credentials(nullptr);  // the Secret Service of this bus
    fakes::FakeAccount account;
    OAuthConfig config{account.issuer(), account.client_id(), static_cast<std::uint16_t>(fakes::free_port())};
    {
        fakes::BrowserDouble browser;
        AuthState firstRun;
        auto profile = login(firstRun, config, {browser.opener(), {}});
        ASSERT_TRUE(profile) << profile.error();
    }
    auto stored = load_session();
    ASSERT_TRUE(stored && stored->refreshToken);
    EXPECT_TRUE(account.refresh_token_valid(*stored->refreshToken));

    AuthState nextRun;
    auto restored = restore(nextRun, config);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ((*restored)["email"], "claire.martin@example.fr");
    auto rotated = load_session();
    ASSERT_TRUE(rotated);
    EXPECT_NE(rotated->refreshToken, stored->refreshToken) << "the rotated token is in the keyring";

    logout(nextRun);
    EXPECT_FALSE(load_session());
    EXPECT_EQ(restore(nextRun, config), nlohmann::json(nullptr));
}

}  // namespace
}  // namespace tolvix::auth
