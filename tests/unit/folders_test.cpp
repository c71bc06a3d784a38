/*
 * Checks where the application's folders land on Linux. The XDG variables come first, then the
 * usual places under HOME, and without either there is an error instead of a guess. Environment
 * guards restore the variables after each test.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

using namespace tolvix::platform;
using tolvix::test::ScopedEnv;

TEST(Folders, FollowTheXdgVariables) {
    ScopedEnv data("XDG_DATA_HOME", "/tmp/d");
    ScopedEnv state("XDG_STATE_HOME", "/tmp/s");
    EXPECT_EQ(config_dir().value(), "/tmp/d/com.dravem.tolvix");
    EXPECT_EQ(local_data_dir().value(), "/tmp/s/com.dravem.tolvix");
    EXPECT_EQ(log_dir().value(), "/tmp/s/com.dravem.tolvix/logs");
}

TEST(Folders, FallBackToHomeWhenUnsetOrRelative) {
    ScopedEnv home("HOME", "/home/zoe");
    // A relative value counts as unset, as the XDG rules ask, so the path falls back to HOME.
    ScopedEnv data("XDG_DATA_HOME", "relative/dir");
    ScopedEnv state("XDG_STATE_HOME", nullptr);
    EXPECT_EQ(config_dir().value(), "/home/zoe/.local/share/com.dravem.tolvix");
    EXPECT_EQ(local_data_dir().value(), "/home/zoe/.local/state/com.dravem.tolvix");
}

TEST(Folders, FailWithoutAnyBase) {
    ScopedEnv home("HOME", nullptr);
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv state("XDG_STATE_HOME", nullptr);
    EXPECT_FALSE(config_dir());
    EXPECT_FALSE(log_dir());
}
