/*
 * Gives the reason a typed number is refused, with cheap checks on the raw text first and the
 * verdict of normalize after them.
 */
#include "store/phone_reason/phone_reason.h"

#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "text/phone_numbers/phone.h"

namespace tolvix::phone {

std::optional<std::string> invalid_reason(std::string_view text) {
    if (i18n::trim_white_space(text).empty()) return i18n::say("Numéro vide.");
    std::size_t digits = 0;
    for (char c : text) digits += (c >= '0' && c <= '9') ? 1 : 0;
    if (digits <= 5) return i18n::say("Trop peu de chiffres pour un numéro de téléphone.");
    auto info = normalize(text);
    if (info.msisdn.empty()) return i18n::say("Ce n'est pas un numéro de téléphone lisible.");
    if (info.valid) return std::nullopt;
    // The order matters: a valid number has left above, so an empty country here explains a
    // failure.
    if (info.country.empty()) return i18n::say("Indicatif de pays inconnu.");
    return i18n::say("Numéro invalide pour ce pays (longueur ou préfixe).");
}

}  // namespace tolvix::phone
