// The configuration built into the program: identity, the window, the page's security policy, the updater's
// settings, the package information, the command permissions and the page's files. Read-only once built.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/acl.h"
#include "shell/assets.h"
#include "shell/window_config.h"

namespace tolvix::shell {

inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "connect-src ipc: http://ipc.localhost";

struct SemVer {
    int major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
    std::string name, authors, description, packageName;
    SemVer version;
};

struct DevServer {
    std::string scheme, host;
    int port = 0;
    std::string url;
};

struct AppContext {
    std::string productName, version, identifier;
    WindowConfig window;
    std::string contentSecurityPolicy;
    DevServer devServer;
    bool useDevServer = false;
    std::string frontendDist;
    std::vector<std::string> icons;
    nlohmann::json plugins;  // by plug-in name; "updater" is read by the update service
    PackageInfo package;
    std::vector<CommandPermission> permissions;
    WindowGrant grant;
    AssetTable assets;
};

// Builds every value from constants; throws only on a broken build (a constant that does not parse).
AppContext build_context(AssetTable assets);

// "8.0.1" -> {8, 0, 1}; throws std::invalid_argument on anything else.
SemVer parse_semver(std::string_view text);

}  // namespace tolvix::shell
