// Where a linked list's rows come from, told apart from what must not travel with the campaign file: the
// connector operations that can be read again, their secret parameters (kept on this computer only, in the
// connectors' remembered settings), how a link names its source for the user, and this computer's identifier.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "records/import.h"
#include "records/json_text.h"

namespace tolvix::list_source {

using records::Json;

// A top-level parameter whose lower-cased name holds "key", "token", "secret", "password" or "pass".
bool is_secret_param(std::string_view name);

struct StageKey {
    std::string connector;
    std::optional<std::string> key;  // the member of the arguments that holds the parameters, if not themselves
};
StageKey stage_key(std::string_view command);

// The connector origin of a staging call: its arguments without the secrets and without "save".
ConnectorOrigin save_params(std::string_view command, const Json& args);
// Refuses a connector origin whose command cannot be read again.
Result<void> check_command(const ListSource& source);
// The arguments of the stored origin with this computer's saved secrets put back, once the saved parameters are
// known to name the same server. `saved` is null when nothing is saved for the connector.
Result<Json> load_params(std::string_view command, const Json& args, const Json& saved, std::string_view label);
std::string missing_credentials(std::string_view label);

// "le fichier …", "le connecteur … (…)" or "une source inconnue": what a refresh would read, as the user
// confirms it; for a database, the table or the query too.
std::string describe(const ListSource& source);

// The identifier kept in folder/poste.id, made the first time.
std::string workstation_id(const std::filesystem::path& folder);

}  // namespace tolvix::list_source
