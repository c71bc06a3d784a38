/*
 * Tests a typed number from the plainest problem to the finest and returns the first reason that
 * applies, or none for a valid number.
 */
#include "store/phone_reason.h"

#include "i18n/white_space.h"
#include "store/wording.h"
#include "text/phone.h"

namespace tolvix::phone {

std::optional<std::string> invalid_reason(std::string_view text) {
    using store::detail::say;
    if (i18n::trim_white_space(text).empty()) return say("Numéro vide.");
    std::size_t digits = 0;
    for (char c : text) digits += (c >= '0' && c <= '9') ? 1 : 0;
    // Digits alone count: "12-34-5" stops here, "12-34-56" goes on to normalize.
    if (digits <= 5) return say("Trop peu de chiffres pour un numéro de téléphone.");
    auto info = normalize(text);
    if (info.msisdn.empty()) return say("Ce n'est pas un numéro de téléphone lisible.");
    if (info.valid) return std::nullopt;
    if (info.country.empty()) return say("Indicatif de pays inconnu.");
    return say("Numéro invalide pour ce pays (longueur ou préfixe).");
}

}  // namespace tolvix::phone
