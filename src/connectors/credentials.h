// The connectors' remembered settings: one credential-store entry "connectors" whose secret is the compact JSON
// {"byAccount": {account key: {connector name: parameters}}}. The page never receives a stored secret: it gets
// the other members and the names of the secrets kept, and sends null for a secret it did not touch, which is
// filled here from the store before anything is called.
//
// Invariants: a save reads, changes and writes the whole entry under one process-wide lock, so two saves never
// drop each other's change; reading never fails (anything unreadable is nothing stored); the entry itself is
// never deleted.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tolvix::connectors {

inline constexpr std::string_view kCredentialsAccount = "connectors";

// The technical identifier of the stored session's profile; "" without a stored session.
std::string account_key();
// The entry's "byAccount" object; an empty object for any failure.
nlohmann::json load_accounts();
// The parameters stored for that connector and the current account, or null.
nlohmann::json saved_connectors(std::string_view connector);
// Stores `parameters` for the current account and that connector, or forgets them given none.
// "Trousseau indisponible : {e}" or "Écriture dans le trousseau impossible : {e}".
Result<void> save_credentials(std::string_view connector, std::optional<nlohmann::json> parameters);

// What `connector_saved` answers: the stored object without its secret members, plus "savedSecrets", the
// names of the secrets that hold a value; null when nothing is stored.
nlohmann::json saved_for_page(std::string_view connector);
// Replaces each secret member of `holder` that is null by the stored one of the current account. A stored
// secret is handed only to the place it was saved for (the members it is bound to must be equal, trimmed);
// anywhere else, or when nothing is stored, the secret becomes "".
void fill_saved_secrets(std::string_view connector, nlohmann::json& holder);

}  // namespace tolvix::connectors
