// The account's time zone, set at each sign-in, and the French territories with their zones and phrases.
#pragma once
#include <optional>
#include <string_view>

namespace date {
class time_zone;
}

namespace tolvix::i18n {

struct Territory {
    std::string_view zone;    // IANA name
    std::string_view phrase;  // French, shown through tr_string
};

// The row of a two-letter upper-case region code (FR, GP, ... WF); none for anything else.
std::optional<Territory> territory_zone(std::string_view code);

// An exact IANA name (links included) selects that zone; anything else, or none, clears it.
void set_time_zone(std::optional<std::string_view> name);

// The zone set by the last sign-in; null while none is known. Zones live as long as the process.
const date::time_zone* account_time_zone();

}  // namespace tolvix::i18n
