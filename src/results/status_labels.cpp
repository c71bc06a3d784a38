/*
 * Picks the French label of a recipient state and passes it through i18n::tr_string; a state
 * outside the list returns the empty text without being translated.
 */
#include "results/status_labels.h"

#include "i18n/i18n.h"

namespace tolvix::results {

std::string status_label(std::string_view state) {
    std::string_view label;
    if (state == "invalid") label = "Invalide";
    else if (state == "blacklist") label = "STOP";
    else if (state == "bouncelist") label = "NPAI";
    else if (state == "filtered") label = "Filtré à l'envoi";
    else if (state == "duplicate") label = "Doublon";
    else if (state == "ok") label = "Valide";
    else return {};
    return i18n::tr_string(label);
}

}  // namespace tolvix::results
