// The descriptions of the application settings' records (records/settings.h): what their reader and writer follow.
#pragma once
#include "records/codecs/engine.h"
#include "records/codecs/type_words.h"
#include "records/settings.h"

namespace tolvix::records {

// months accepts 0 and refuses -1, since u32 has no room for a sign. enabled is a separate flag,
// so 0 months and a switched-off option stay distinct.
template <>
inline constexpr auto describe<Anonymize> =
    record<Anonymize>("struct Anonymize", field<&Anonymize::enabled>("enabled", boolean, defaulted),
                      field<&Anonymize::months>("months", u32, defaulted),
                      field<&Anonymize::ask>("ask", boolean, defaulted));

// port spans 0 to 65535, so 65536 is refused with u16 as the expected text, while 0 passes. There
// is a username but no password: that one travels beside the options, in OptionsSetArgs.
template <>
inline constexpr auto describe<Proxy> = record<Proxy>(
    "struct Proxy", field<&Proxy::mode>("mode", str, defaulted), field<&Proxy::kind>("kind", str, defaulted),
    field<&Proxy::host>("host", str, defaulted), field<&Proxy::port>("port", u16, defaulted),
    field<&Proxy::auth>("auth", boolean, defaulted), field<&Proxy::username>("username", str, defaulted));

// Anonymize and Proxy are nested objects and so are described first. defaultSenders maps string to
// string and is written with its keys sorted.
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

// The label says "struct Target" although the C++ type is ProbeTarget. url is not parsed here, so
// a malformed one still passes.
template <>
inline constexpr auto describe<ProbeTarget> =
    record<ProbeTarget>("struct Target", field<&ProbeTarget::name>("name", str, required),
                        field<&ProbeTarget::url>("url", str, required));

template <>
inline constexpr auto describe<I18nSetArgs> =
    record<I18nSetArgs>("struct A", field<&I18nSetArgs::locale>("locale", str, required));

// The password stands next to options, not inside it, so a written AppOptions has no key for it.
template <>
inline constexpr auto describe<OptionsSetArgs> =
    record<OptionsSetArgs>("struct O", field<&OptionsSetArgs::options>("options", rec<AppOptions>, required),
                           field<&OptionsSetArgs::proxyPassword>("proxyPassword", str, optional));

template <>
inline constexpr auto describe<DefaultSenderSetArgs> =
    record<DefaultSenderSetArgs>("struct D", field<&DefaultSenderSetArgs::account>("account", str, required),
                                 field<&DefaultSenderSetArgs::sender>("sender", str, optional));

// An empty targets list passes the array codec. callbackPort has the same 0 to 65535 range as the
// proxy's port.
template <>
inline constexpr auto describe<NetworkDiagnoseArgs> = record<NetworkDiagnoseArgs>(
    "struct T", field<&NetworkDiagnoseArgs::proxy>("proxy", rec<Proxy>, required),
    field<&NetworkDiagnoseArgs::targets>("targets", array_of(rec<ProbeTarget>), required),
    field<&NetworkDiagnoseArgs::callbackPort>("callbackPort", u16, optional));

// ms is 128 bits wide in the record, but writing a value above 18446744073709551615 fails with
// "number out of range" instead of cutting it down.
template <>
inline constexpr auto describe<CheckRow> = record<CheckRow>(
    "struct CheckRow", field<&CheckRow::name>("name", str, required), field<&CheckRow::url>("url", str, required),
    field<&CheckRow::ok>("ok", boolean, required), field<&CheckRow::ms>("ms", u128, optional),
    field<&CheckRow::message>("message", str, required));

}  // namespace tolvix::records
