// The application settings (also the form of options.json) and the arguments and rows of the settings
// operations. No record here has a password field: the proxy password only travels in OptionsSetArgs.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/describe.h"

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

namespace tolvix::records {

template <>
inline constexpr auto describe<Anonymize> =
    record<Anonymize>("struct Anonymize", field<&Anonymize::enabled>("enabled", boolean, defaulted),
                      field<&Anonymize::months>("months", u32, defaulted),
                      field<&Anonymize::ask>("ask", boolean, defaulted));

template <>
inline constexpr auto describe<Proxy> = record<Proxy>(
    "struct Proxy", field<&Proxy::mode>("mode", str, defaulted), field<&Proxy::kind>("kind", str, defaulted),
    field<&Proxy::host>("host", str, defaulted), field<&Proxy::port>("port", u16, defaulted),
    field<&Proxy::auth>("auth", boolean, defaulted), field<&Proxy::username>("username", str, defaulted));

template <>
inline constexpr auto describe<AppOptions> = record<AppOptions>(
    "struct AppOptions", field<&AppOptions::startup>("startup", str, defaulted),
    field<&AppOptions::campaignsFolder>("campaignsFolder", str, defaulted),
    field<&AppOptions::autoSaveOnSend>("autoSaveOnSend", boolean, defaulted),
    field<&AppOptions::anonymize>("anonymize", rec<Anonymize>, defaulted),
    field<&AppOptions::diagnosticLog>("diagnosticLog", boolean, defaulted),
    field<&AppOptions::proxy>("proxy", rec<Proxy>, defaulted),
    field<&AppOptions::checkUpdates>("checkUpdates", boolean, defaulted),
    field<&AppOptions::defaultSenders>("defaultSenders", map_of(str), defaulted));

template <>
inline constexpr auto describe<ProbeTarget> =
    record<ProbeTarget>("struct Target", field<&ProbeTarget::name>("name", str, required),
                        field<&ProbeTarget::url>("url", str, required));

template <>
inline constexpr auto describe<I18nSetArgs> =
    record<I18nSetArgs>("struct A", field<&I18nSetArgs::locale>("locale", str, required));

template <>
inline constexpr auto describe<OptionsSetArgs> =
    record<OptionsSetArgs>("struct O", field<&OptionsSetArgs::options>("options", rec<AppOptions>, required),
                           field<&OptionsSetArgs::proxyPassword>("proxyPassword", str, optional));

template <>
inline constexpr auto describe<DefaultSenderSetArgs> =
    record<DefaultSenderSetArgs>("struct D", field<&DefaultSenderSetArgs::account>("account", str, required),
                                 field<&DefaultSenderSetArgs::sender>("sender", str, optional));

template <>
inline constexpr auto describe<NetworkDiagnoseArgs> = record<NetworkDiagnoseArgs>(
    "struct T", field<&NetworkDiagnoseArgs::proxy>("proxy", rec<Proxy>, required),
    field<&NetworkDiagnoseArgs::targets>("targets", array_of(rec<ProbeTarget>), required),
    field<&NetworkDiagnoseArgs::callbackPort>("callbackPort", u16, optional));

template <>
inline constexpr auto describe<CheckRow> = record<CheckRow>(
    "struct CheckRow", field<&CheckRow::name>("name", str, required), field<&CheckRow::url>("url", str, required),
    field<&CheckRow::ok>("ok", boolean, required), field<&CheckRow::ms>("ms", u128, optional),
    field<&CheckRow::message>("message", str, required));

}  // namespace tolvix::records
