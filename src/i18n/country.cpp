#include "i18n/country.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cctype>

#include "i18n/i18n.h"

namespace tolvix::i18n {

std::string country_name(std::string_view code) {
    const std::string region(code);
    // A code of letters alone; anything else would read as a language or a script.
    if (region.size() != 2 || !std::isalpha(static_cast<unsigned char>(region[0])) ||
        !std::isalpha(static_cast<unsigned char>(region[1])))
        return region;
    const icu::Locale place("", region.c_str());
    icu::UnicodeString name;
    place.getDisplayCountry(icu::Locale(english() ? "en" : "fr"), name);
    std::string out;
    name.toUTF8String(out);
    // ICU gives the code back for a region it has no name for.
    return out.empty() ? region : out;
}

}  // namespace tolvix::i18n
