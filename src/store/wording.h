// The store's messages: translated, typographically fixed, then filled.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

#include "i18n/i18n.h"

namespace tolvix::store::detail {

inline std::string say(std::string_view french) { return std::string(i18n::fix_typography(i18n::tr(french))); }

inline std::string say(std::string_view french, std::initializer_list<i18n::Placeholder> values) {
    return i18n::fill_placeholders(say(french), values);
}

}  // namespace tolvix::store::detail
