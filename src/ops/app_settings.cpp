// The application's facts, the interface language, the settings and the default senders, and the markers
// of the previous generation.
#include <sys/utsname.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "core/options/options.h"
#include "i18n/i18n.h"
#include "ops/app_facts.h"
#include "ops/handlers.h"
#include "ops/router.h"
#include "records/codecs/settings.h"
#include "tolapi/diagnosis.h"
#include "tolapi/http_settings.h"

namespace tolvix::api {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVersion = "8.0.1";

// An absent value becomes a JSON null, so the key stays in the reply.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::optional<std::string> os_text() {
    struct utsname names {};
    // The text joins system and machine, as in "Linux (x86_64)"; a failed call gives none, which
    // op_app_info reports as null.
    if (::uname(&names) != 0) return std::nullopt;
    return std::string(names.sysname) + " (" + names.machine + ")";
}

// The application folder is the work folder's parent.
std::optional<fs::path> app_folder(const DocCall& call) {
    fs::path parent = call.work_folder.parent_path();
    // A bare relative name such as "work" has an empty parent, so there is no application folder
    // and the callers go without one.
    if (parent.empty()) return std::nullopt;
    return parent;
}

// Builds the path only; whether the marker is there is for marker_exists to say.
std::optional<fs::path> legacy_replaced_path(const DocCall& call) {
    auto folder = app_folder(call);
    if (!folder) return std::nullopt;
    return *folder / "legacy-replaced.txt";
}

// The second marker sits beside the first, so both are found from the same folder.
std::optional<fs::path> notice_marker_path(const fs::path& marker) {
    fs::path folder = marker.parent_path();
    if (folder.empty()) return std::nullopt;
    return folder / "legacy-notice-hidden.txt";
}

// Only a file counts: a folder of that name, or a path that cannot be examined, is no marker.
bool marker_exists(const fs::path& path) {
    std::error_code ec;
    // The error_code overload returns false on failure where the other would throw.
    return fs::is_regular_file(path, ec);
}

std::string setting_not_saved(const fs::path& path, const std::string& error) {
    return i18n::say("Réglage non enregistré ({path}) : {e}", {{"path", path.string()}, {"e", error}});
}

// The reply is built from the options that the save returned, not from the arguments the page
// sent.
OpResult settings_result(const Result<AppOptions>& saved) {
    if (!saved) return fail(saved.error());
    return options::settings_reply(*saved);
}

}  // namespace

OpResult op_app_info(DocCall& call, Json&) {
    auto folder = app_folder(call);
    auto logs = options::log_dir();
    return Json{{"version", kVersion},
                {"build", i18n::say("version optimisée")},
                {"os", optional_text(os_text())},
                {"webview", optional_text(webview_version())},
                {"dataDir", folder ? Json(folder->string()) : Json(nullptr)},
                {"logDir", logs ? Json(logs->string()) : Json(nullptr)},
                {"userAgent", tolapi::user_agent()}};
}

OpResult op_i18n_set(DocCall&, Json& args) {
    auto parsed = parse_args<I18nSetArgs>(args);
    if (!parsed) return fail(parsed.error());
    i18n::set_english(i18n::is_english(parsed->locale));
    // Read back after the change, so the page learns the language in force rather than the text it
    // sent.
    return Json(i18n::english() ? "en" : "fr");
}

OpResult op_options_get(DocCall&, Json&) { return options::settings_reply(options::current()); }

OpResult op_options_set(DocCall&, Json& args) {
    auto parsed = parse_args<OptionsSetArgs>(args);
    if (!parsed) return fail(parsed.error());
    return settings_result(options::save(std::move(parsed->options), std::move(parsed->proxyPassword)));
}

OpResult op_default_sender_set(DocCall&, Json& args) {
    auto parsed = parse_args<DefaultSenderSetArgs>(args);
    if (!parsed) return fail(parsed.error());
    std::optional<std::string_view> sender;
    // The view points into parsed, which must outlive the call below; an absent sender is passed
    // on as none.
    if (parsed->sender) sender = *parsed->sender;
    return settings_result(options::set_default_sender(parsed->account, sender));
}

// The probes take the proxy as edited, not the saved one, and the servers this run talks to, never one it does
// not call; the rows, failures included, are the answer.
OpResult op_network_diagnose(DocCall& call, Json& args) {
    auto parsed = parse_args<NetworkDiagnoseArgs>(args);
    if (!parsed) return fail(parsed.error());
    // This must come before the probes: it narrows the requested targets using the addresses this
    // run calls and those it does not.
    auto targets = tolapi::targets_in_use(std::move(parsed->targets), call.addresses_in_use, call.addresses_unused);
    auto rows = tolapi::diagnose_network(parsed->proxy, targets, parsed->callbackPort, tolapi::limits().diagnosis);
    auto json = records::write_as<OrderedJson>(records::array_of(records::rec<CheckRow>), rows);
    if (!json) return fail(i18n::say("Erreur interne : {e}", {{"e", json.error()}}));
    return json;
}

OpResult op_legacy_status(DocCall& call, Json&) {
    bool rollback = false;
    bool hidden = false;
    if (auto replaced = legacy_replaced_path(call)) {
        rollback = marker_exists(*replaced);
        if (auto notice = notice_marker_path(*replaced)) hidden = marker_exists(*notice);
    }
    // The first marker alone gives notice and rollback both true. With the second beside it the
    // notice goes but rollback stays true; without the first, both are false whatever the second
    // says.
    return Json{{"notice", rollback && !hidden}, {"rollback", rollback}};
}

// Hides the notice by creating the marker that op_legacy_status looks for. With no folder to hold
// it there is nothing to write, and the answer is still true.
OpResult op_legacy_notice_dismiss(DocCall& call, Json&) {
    auto replaced = legacy_replaced_path(call);
    if (!replaced) return Json(true);
    auto notice = notice_marker_path(*replaced);
    if (!notice) return Json(true);
    // Truncating makes a repeated dismissal harmless: the file ends up the same, and only its
    // existence is ever tested, not its content.
    std::ofstream out(*notice, std::ios::binary | std::ios::trunc);
    if (!out) return fail(setting_not_saved(*notice, std::generic_category().message(errno)));
    out << '1';
    // The byte may sit in the stream's buffer until the close, so a full disk can show only here;
    // hence the second test of the stream before answering true.
    out.close();
    if (!out) return fail(setting_not_saved(*notice, std::generic_category().message(errno)));
    return Json(true);
}

}  // namespace tolvix::api
