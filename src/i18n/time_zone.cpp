/*
 * Maps region codes to zones and French phrases through a fixed table, and holds one process-wide
 * zone pointer that the setter replaces under an exclusive lock and readers copy out under a
 * shared one.
 */
#include "i18n/time_zone.h"

#include <array>
#include <shared_mutex>

#include <date/tz.h>

namespace tolvix::i18n {

namespace {

struct Row {
    std::string_view code;
    Territory territory;
};

// The views point at string literals, so a Territory copied out of the table stays valid.
constexpr std::array<Row, 12> kTerritories = {{
    {"FR", {"Europe/Paris", "en métropole"}},
    {"GP", {"America/Guadeloupe", "en Guadeloupe"}},
    {"MQ", {"America/Martinique", "en Martinique"}},
    {"GF", {"America/Cayenne", "en Guyane"}},
    {"BL", {"America/St_Barthelemy", "à Saint-Barthélemy"}},
    {"MF", {"America/Marigot", "à Saint-Martin"}},
    {"PM", {"America/Miquelon", "à Saint-Pierre-et-Miquelon"}},
    {"RE", {"Indian/Reunion", "à la Réunion"}},
    {"YT", {"Indian/Mayotte", "à Mayotte"}},
    {"NC", {"Pacific/Noumea", "en Nouvelle-Calédonie"}},
    {"PF", {"Pacific/Tahiti", "en Polynésie française"}},
    {"WF", {"Pacific/Wallis", "à Wallis-et-Futuna"}},
}};

std::shared_mutex gZoneMutex;
const date::time_zone* gZone = nullptr;

const date::time_zone* find_zone(std::string_view name) {
    if (name.empty()) return nullptr;
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {  // unknown name, or no time-zone data at all
        return nullptr;
    }
}

}  // namespace

std::optional<Territory> territory_zone(std::string_view code) {
    for (const auto& row : kTerritories)
        if (row.code == code) return row.territory;
    return std::nullopt;
}

void set_time_zone(std::optional<std::string_view> name) {
    // Resolved before the lock is taken: the library may load its whole database on first use, and
    // readers of the current zone need not wait for that.
    const date::time_zone* zone = name ? find_zone(*name) : nullptr;
    std::unique_lock lock(gZoneMutex);
    gZone = zone;
}

const date::time_zone* account_time_zone() {
    std::shared_lock lock(gZoneMutex);
    return gZone;
}

}  // namespace tolvix::i18n
