// Unicode white space (the White_Space property), as the settings and language codes trim it.
#pragma once
#include <string_view>

namespace tolvix::i18n {

bool is_white_space(char32_t c);
// The text without white space at either end; malformed bytes count as other characters.
std::string_view trim_white_space(std::string_view text);

}  // namespace tolvix::i18n
