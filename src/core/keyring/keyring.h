// The user's words for the credential store's failures.
#pragma once
#include <string>

#include "platform/credentials.h"

namespace tolvix::keyring {

// "Trousseau indisponible : {e}"
std::string unavailable_message(const platform::CredentialError& error);

// A failed write: the unavailable store's message, else "Écriture dans le trousseau impossible : {e}".
std::string write_message(const platform::CredentialError& error);

// What stands for {e} in a caller's own message: the store's text, or ours for what we refuse.
std::string error_text(const platform::CredentialError& error);

}  // namespace tolvix::keyring
