// The stored session: the credential-store entry "session", which keeps the refresh token and the profile
// from one run to the next.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "auth/records.h"
#include "base/result.h"
#include "platform/credentials.h"

namespace tolvix::auth {

inline constexpr std::string_view kSessionAccount = "session";

struct SessionEntry {
    std::shared_ptr<platform::CredentialStore> store;
};

Result<SessionEntry> session_entry();
// Every failure reads as no stored session.
std::optional<StoredSession> load_session();
// "Trousseau indisponible : {e}" or "Écriture dans le trousseau impossible : {e}".
Result<void> store_session(const StoredSession& session);
// Every failure is ignored. Ends the current session generation first, so that a refresh still running
// cannot write its rotated token back afterwards.
void delete_session();

// The generation of the stored session: it changes whenever the session is deleted.
std::uint64_t session_generation();
// Writes only while the generation is still `generation`; answers false (nothing written) otherwise.
Result<bool> store_session_if(const StoredSession& session, std::uint64_t generation);

}  // namespace tolvix::auth
