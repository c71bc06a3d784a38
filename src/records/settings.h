// The application settings (also the form of options.json) and the arguments and rows of the settings
// operations. No record here has a password field: the proxy password only travels in OptionsSetArgs.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/texts.h"

namespace tolvix {

struct Anonymize {
    bool enabled = false;
    std::uint32_t months = 12;
    bool ask = true;
    bool operator==(const Anonymize&) const = default;
};

struct Proxy {
    std::string mode = "system";
    std::string kind = "http";
    std::string host;
    std::uint16_t port = 8080;
    bool auth = false;
    std::string username;
    bool operator==(const Proxy&) const = default;
};

// A default-constructed AppOptions is the default settings record.
struct AppOptions {
    std::string startup = "home";
    std::string campaignsFolder;
    bool autoSaveOnSend = true;
    Anonymize anonymize;
    bool diagnosticLog = false;
    Proxy proxy;
    bool checkUpdates = true;
    std::map<std::string, std::string> defaultSenders;
    bool operator==(const AppOptions&) const = default;
};

struct ProbeTarget {
    std::string name;
    std::string url;
    bool operator==(const ProbeTarget&) const = default;
};

struct I18nSetArgs {
    std::string locale;
    bool operator==(const I18nSetArgs&) const = default;
};

struct OptionsSetArgs {
    AppOptions options;
    std::optional<std::string> proxyPassword;
    bool operator==(const OptionsSetArgs&) const = default;
};

struct DefaultSenderSetArgs {
    std::string account;
    std::optional<std::string> sender;
    bool operator==(const DefaultSenderSetArgs&) const = default;
};

struct NetworkDiagnoseArgs {
    Proxy proxy;
    std::vector<ProbeTarget> targets;
    std::optional<std::uint16_t> callbackPort;
    bool operator==(const NetworkDiagnoseArgs&) const = default;
};

struct CheckRow {
    std::string name;
    std::string url;
    bool ok = false;
    std::optional<records::u128_t> ms;
    std::string message;
    bool operator==(const CheckRow&) const = default;
};

}  // namespace tolvix
