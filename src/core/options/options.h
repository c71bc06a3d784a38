// The settings record, its process-wide store and options.json, and the settings changes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "records/settings.h"

namespace tolvix::options {

// The record is the one the page exchanges; options.json keeps its declaration order as key order.
using tolvix::Anonymize;
using tolvix::AppOptions;
using tolvix::Proxy;

AppOptions default_options();

// Reads options.json from the settings folder into the store (defaults when it is missing or refused)
// and fixes, once, the paths of options.json and of the diagnostics log.
void load(const std::filesystem::path& settingsFolder, const std::filesystem::path& logFolder);

// A copy of the stored record.
AppOptions current();

// Checks and normalises the record, stores or deletes the proxy password (absent: untouched; empty:
// deleted), rewrites options.json and replaces the stored record. A failure changes nothing.
Result<AppOptions> save(AppOptions record, std::optional<std::string> password);

// Sets (or, with no sender or a blank one, removes) the default sender of an account, then saves.
Result<AppOptions> set_default_sender(std::string_view account, std::optional<std::string_view> sender);

// The manual proxy for the updater's client. The address carries no credentials: the user name and
// password go separately (CURLOPT_PROXYUSERNAME, CURLOPT_PROXYPASSWORD), so no error text can echo them.
struct ProxyEndpoint {
    std::string url;  // "http://host:port" or "socks5h://host:port"
    std::optional<std::string> username;
    std::optional<std::string> password;
};
std::optional<ProxyEndpoint> updater_proxy_url();

// The proxy address of a record: none unless the mode is "manual" or when it is not a valid URL.
std::optional<std::string> proxy_url(const Proxy& proxy);

// The proxy password kept in the credential store; none when there is none or the store cannot be read.
std::optional<std::string> proxy_password();
bool has_proxy_password();

// The folder of the diagnostics log, once load has set it.
std::optional<std::filesystem::path> log_dir();
// The path of options.json, once load has set it.
std::optional<std::filesystem::path> settings_path();

// The answer of options_get, options_set and default_sender_set: {options, hasProxyPassword, logDir}.
nlohmann::json settings_reply(const AppOptions& record);

// The record's JSON value, as the page reads it.
nlohmann::json to_json(const AppOptions& record);
// options.json's text: two-space indentation, declaration order, no final line feed.
std::string to_file_text(const AppOptions& record);
// The reading rules of options.json: a BOM, a key given twice in a record, a wrong type anywhere or
// text after the value refuse the whole text. The error is a technical description.
Result<AppOptions> parse_file_text(std::string_view text);
// The same rules on a value already parsed (the options_set argument).
Result<AppOptions> from_json(const nlohmann::json& value);

}  // namespace tolvix::options
