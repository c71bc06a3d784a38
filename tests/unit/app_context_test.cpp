#include "shell/app_context.h"

#include <gtest/gtest.h>

using namespace tolvix::shell;

TEST(AppContext, ShippedValues) {
    AppContext c = build_context(AssetTable());
    EXPECT_EQ(c.contentSecurityPolicy.size(), 143u);
    EXPECT_EQ(c.contentSecurityPolicy,
              "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; font-src 'self' "
              "data:; connect-src ipc: http://ipc.localhost");
    EXPECT_EQ(c.identifier, "com.dravem.tolvix");
    EXPECT_EQ(c.window.label, "main");
    EXPECT_EQ(c.window.title, "Tolvix");
    EXPECT_EQ(std::pair(c.window.width, c.window.height), std::pair(1280, 800));
    EXPECT_EQ(std::pair(c.window.minWidth, c.window.minHeight), std::pair(960, 600));
    EXPECT_TRUE(c.window.maximized);
    EXPECT_EQ(c.devServer.port, 1430);
    EXPECT_FALSE(c.useDevServer) << "a release build never loads the development server";
    EXPECT_EQ(c.package.version.major, 8);
    EXPECT_EQ(c.package.packageName, "tolvix-desktop");

    const auto& updater = c.plugins.at("updater");
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    std::string endpoint = updater["endpoints"][0];
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    EXPECT_TRUE(endpoint.ends_with("/desktop/tolvix/latest.json")) << endpoint;
    EXPECT_TRUE(updater.at("pubkey").is_string());
    EXPECT_EQ(updater.at("requireSignedVersion"), true);
    EXPECT_EQ(updater.at("windows").at("installMode"), "passive");
    EXPECT_EQ(updater.size(), 4u);
}

TEST(SemVer, ParsesOnlyPlainVersions) {
    auto v = parse_semver("8.0.1");
    EXPECT_EQ(std::tuple(v.major, v.minor, v.patch), std::tuple(8, 0, 1));
    auto big = parse_semver("12.340.5");
    EXPECT_EQ(big.minor, 340);
    for (const char* bad : {"8.0", "8.0.1.2", "08.0.1", "8..1", "8.0.x", "", "v8.0.1"})
        EXPECT_THROW(parse_semver(bad), std::invalid_argument) << bad;
}
