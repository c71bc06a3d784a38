/*
 * Turns credential store errors into user messages: error_text gives the reason, and the other two
 * functions wrap it in a sentence.
 */
#include "core/keyring/keyring.h"

#include "i18n/i18n.h"

namespace tolvix::keyring {

std::string unavailable_message(const platform::CredentialError& error) {
    return i18n::say("Trousseau indisponible : {e}", {{"e", error_text(error)}});
}

std::string write_message(const platform::CredentialError& error) {
    // An unavailable store is reported as such, not as a failed write.
    if (error.fault == platform::CredentialFault::unavailable) return unavailable_message(error);
    return i18n::say("Écriture dans le trousseau impossible : {e}", {{"e", error_text(error)}});
}

std::string error_text(const platform::CredentialError& error) {
    switch (error.fault) {
        case platform::CredentialFault::too_large:
            // The limit is counted in two-byte units, so 1000 units would be announced as 2000
            // bytes.
            return i18n::say("le texte dépasse la taille permise par le trousseau ({n} octets)",
                             {{"n", i18n::format_count(static_cast<std::int64_t>(platform::kMaxSecretUnits * 2))}});
        case platform::CredentialFault::not_text:
            return i18n::tr_string("le texte n'est pas de l'UTF-8 valide");
        default:
            return error.detail;
    }
}

}  // namespace tolvix::keyring
