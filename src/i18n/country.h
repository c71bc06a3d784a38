// Countries named for the user, in the page's language.
#pragma once
#include <string>
#include <string_view>

namespace tolvix::i18n {

// The name of the country or territory of an ISO region code ("GF": "Guyane française", in English "French
// Guiana"); the code itself when it names none.
std::string country_name(std::string_view code);

}  // namespace tolvix::i18n
