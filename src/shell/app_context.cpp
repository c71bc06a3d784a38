/*
 * Assembles the application's configuration in one pass from constants, the command permissions of
 * the access list and the asset table passed in. The development address and the version go
 * through strict parsers that throw std::invalid_argument, so a malformed constant stops the build
 * of the context instead of yielding a half-filled one. The window settings are not touched here
 * and keep WindowConfig's own defaults.
 */
#include "shell/app_context.h"

#include <charconv>
#include <regex>
#include <stdexcept>

#include "shell/build_settings.h"

namespace tolvix::shell {

namespace {

DevServer parse_dev_url(const std::string& url) {
    // The port and the final slash are both mandatory. At most five digits are accepted, so
    // std::stoi below cannot overflow.
    static const std::regex kUrl(R"(^(https?)://([A-Za-z0-9.-]+):([0-9]{1,5})/$)");
    std::smatch m;
    if (!std::regex_match(url, m, kUrl)) throw std::invalid_argument("adresse de développement invalide : " + url);
    return {m[1], m[2], std::stoi(m[3]), url};
}

int parse_number(std::string_view part, std::string_view whole) {
    int value = 0;
    // No leading zeros, as semantic versions require.
    if (part.empty() || (part.size() > 1 && part[0] == '0'))
        throw std::invalid_argument("version invalide : " + std::string(whole));
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops at the first character it cannot use, so the end check refuses "1-rc", and
    // ec reports an empty conversion or a value too large for int.
    if (ec != std::errc() || end != part.data() + part.size())
        throw std::invalid_argument("version invalide : " + std::string(whole));
    return value;
}

}  // namespace

SemVer parse_semver(std::string_view text) {
    auto a = text.find('.');
    auto b = a == std::string_view::npos ? a : text.find('.', a + 1);
    if (b == std::string_view::npos) throw std::invalid_argument("version invalide : " + std::string(text));
    return {parse_number(text.substr(0, a), text), parse_number(text.substr(a + 1, b - a - 1), text),
            parse_number(text.substr(b + 1), text)};
}

AppContext build_context(AssetTable assets) {
    AppContext c;
    c.productName = "Tolvix";
    c.version = "8.0.1";
    c.identifier = kAppIdentifier;
    c.contentSecurityPolicy = kContentSecurityPolicy;

    c.devServer = parse_dev_url("http://localhost:1430/");
    c.useDevServer = kUseDevServer;
    c.frontendDist = "../dist";
    c.icons = {"icons/icon.png", "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
               "icons/icon.ico"};

    c.plugins = nlohmann::json::object();
    c.plugins["updater"] = {
        {"endpoints", nlohmann::json::array({std::string("https://") + kUpdateHost + "/desktop/tolvix/latest.json"})},
        {"pubkey", kUpdatePubkey},
        {"requireSignedVersion", true},
        {"windows", {{"installMode", "passive"}}},
    };

    c.package = {"Tolvix", "Dravem", "Tolvix", "tolvix-desktop", parse_semver("8.0.1")};

    c.permissions = app_permissions();
    c.grant = main_window_grant();
    // Copies only the table's span: the file array behind it must outlive the context.
    c.assets = assets;
    return c;
}

}  // namespace tolvix::shell
