/*
 * Turns a connector's staging call into an origin that can be stored, and turns a stored origin
 * back into arguments that can be run. On the way out, save_params removes the secrets and notes
 * their names; on the way back, load_params compares the server parameters with the saved ones and
 * then copies the saved secrets in. Both directions, and the text shown to the user, rely on
 * stage_key to find the connector's name and the object that holds its parameters.
 */
#include "list_source/origins.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "platform/workstation_id.h"
#include "store/token.h"

namespace tolvix::list_source {

namespace {

constexpr std::string_view kStagePrefix = "import_stage_";
// Keep in step with the arms of read_connector in replay.cpp: a command listed here without an arm
// there passes check_command but is still refused when the source is read.
constexpr std::array<std::string_view, 8> kReplayable = {
    "import_stage_woocommerce", "import_stage_prestashop", "import_stage_axonaut", "import_stage_helloasso",
    "import_stage_weezevent",   "import_stage_edeal",      "import_stage_mysql",   "import_stage_list"};
// load_params compares these and describe shows them, in this order. None of the names counts as
// secret, so save_params leaves them in the stored arguments.
constexpr std::array<std::string_view, 8> kServerKeys = {"site", "shop", "url", "host", "port", "database", "user", "tls"};

// The unsigned char parameter matters: std::tolower is undefined for the negative values that
// UTF-8 bytes give where char is signed.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The parameters object inside the arguments, or null when the arguments do not have that shape.
Json* params_in(Json& args, const StageKey& key) {
    if (!args.is_object()) return nullptr;
    if (!key.key) return &args;
    auto it = args.find(*key.key);
    return it != args.end() && it->is_object() ? &*it : nullptr;
}
// The cast only reuses the lookup above, which changes nothing, and the result is const again.
const Json* params_in(const Json& args, const StageKey& key) { return params_in(const_cast<Json&>(args), key); }

// The text under which two servers are the same: a string trimmed, without trailing "/", in lower case;
// any other value in its compact JSON form.
std::string server_text(const Json& value) {
    // The number 8080 and the string "8080" therefore give the same text, so a port compares equal
    // in either form.
    if (!value.is_string()) return value.dump();
    std::string_view text = i18n::trim_white_space(value.get_ref<const std::string&>());
    while (text.ends_with('/')) text.remove_suffix(1);
    std::string lower;
    // The root locale keeps the result independent of the user's language; Turkish rules, for
    // instance, would lower "I" to a dotless letter. " Boutique// " ends up as "boutique".
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lower);
    return lower;
}

}  // namespace

// Matches a fragment anywhere in the name, so "apiKey" is secret and so is "keyword". Both saving
// and loading use this test, which keeps what is removed and what is put back in agreement.
bool is_secret_param(std::string_view name) {
    const std::string lower = ascii_lower(name);
    for (std::string_view part : {"key", "token", "secret", "password", "pass"})
        if (lower.find(part) != std::string::npos) return true;
    return false;
}

// Only the mysql command nests its parameters, under "connection". For the others the arguments
// are the parameters: "import_stage_axonaut" gives "axonaut" and no member name.
StageKey stage_key(std::string_view command) {
    if (command == "import_stage_mysql") return {"mysql", "connection"};
    while (command.starts_with(kStagePrefix)) command.remove_prefix(kStagePrefix.size());
    return {std::string(command), std::nullopt};
}

ConnectorOrigin save_params(std::string_view command, const Json& args) {
    const StageKey key = stage_key(command);
    ConnectorOrigin origin{.command = std::string(command), .args = args, .connector = key.connector, .secrets = {}};
    if (Json* params = params_in(origin.args, key)) {
        // The object's keys are in byte order, so the names come out in that order too.
        for (const auto& [name, value] : params->items())
            if (is_secret_param(name)) origin.secrets.push_back(name);
        // Names are collected first and erased afterwards, because erasing while iterating would
        // invalidate the iteration.
        for (const auto& name : origin.secrets) params->erase(name);
        params->erase("save");
    }
    // For mysql this is a different object from the one above; for the other commands "save" is
    // already gone and erasing it again does nothing.
    if (origin.args.is_object()) origin.args.erase("save");
    return origin;
}

// A file origin passes, since only connector commands are checked.
Result<void> check_command(const ListSource& source) {
    const auto* connector = std::get_if<ConnectorOrigin>(&source.origin);
    if (!connector || std::ranges::find(kReplayable, connector->command) != kReplayable.end()) return {};
    return fail(i18n::say("Source de la liste non reconnue : mise à jour refusée."));
}

std::string missing_credentials(std::string_view label) {
    return i18n::say("Les informations de connexion de « {label} » ne sont pas enregistrées sur ce poste. Importez de "
                     "nouveau depuis cette source en cochant « Enregistrer ces informations », puis relancez la mise "
                     "à jour.",
                     {{"label", label}});
}

Result<Json> load_params(std::string_view command, const Json& args, const Json& saved, std::string_view label) {
    // An account list takes no saved secrets, so its arguments pass unchanged even when saved is
    // null.
    if (command == "import_stage_list") return args;
    if (!saved.is_object()) return fail(missing_credentials(label));
    Json out = args;
    Json* params = params_in(out, stage_key(command));
    if (!params) return fail(i18n::say("Paramètres de la source illisibles."));
    // This comparison must stay ahead of the copy below, so that a mismatch returns before any
    // secret joins the arguments.
    for (std::string_view key : kServerKeys) {
        auto ours = params->find(key);
        auto theirs = saved.find(key);
        if (ours == params->end() || theirs == saved.end()) continue;
        if (server_text(*ours) != server_text(*theirs))
            return fail(i18n::say("La source de cette liste vise un autre serveur que celui de vos informations de "
                                  "connexion enregistrées ({k}) : mise à jour refusée. Importez de nouveau depuis la "
                                  "bonne source.",
                                  {{"k", key}}));
    }
    bool any = false;
    for (const auto& [name, value] : saved.items()) {
        // Only secrets are copied; other saved settings never replace those stored with the list.
        if (!is_secret_param(name) || value.is_null()) continue;
        (*params)[name] = value;
        any = true;
    }
    // Saved settings that hold no usable secret get the same message as no saved settings.
    if (!any) return fail(missing_credentials(label));
    return out;
}

std::string describe(const ListSource& source) {
    if (const auto* file = std::get_if<FileOrigin>(&source.origin)) {
        return std::visit(
            [](const auto& from) -> std::string {
                // The test is made at compile time for each kind of file source: one with a path
                // member is named by it, any other is described as unknown.
                if constexpr (requires { from.path; })
                    return i18n::say("le fichier {path}", {{"path", from.path.string()}});
                else
                    return i18n::say("une source inconnue");
            },
            file->source);
    }
    const auto& connector = std::get<ConnectorOrigin>(source.origin);
    const StageKey key = stage_key(connector.command);
    std::string place;
    // Builds text such as "host db1, user reader". A value that is not a string, such as a port
    // stored as a number, is left out.
    auto add = [&place](std::string_view name, const Json& value) {
        if (!value.is_string()) return;
        if (!place.empty()) place += ", ";
        place += std::string(name) + " " + value.get<std::string>();
    };
    if (const Json* params = params_in(connector.args, key))
        for (std::string_view name : kServerKeys)
            if (auto it = params->find(name); it != params->end()) add(name, *it);
    // A database origin runs its own statement: the user confirms what is read, not only where.
    if (key.key && connector.args.is_object())
        for (std::string_view name : {"table", "query"})
            if (auto it = connector.args.find(name); it != connector.args.end()) add(name, *it);
    if (place.empty()) return i18n::say("le connecteur {connector}", {{"connector", key.connector}});
    return i18n::say("le connecteur {connector} ({place})", {{"connector", key.connector}, {"place", place}});
}

// A token is generated on each call, because arguments are evaluated before the callee can look in
// the folder.
std::string workstation_id(const std::filesystem::path& folder) {
    return platform::workstation_id(folder, store::new_token());
}

}  // namespace tolvix::list_source
