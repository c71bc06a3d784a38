// The English table's JSON text, compiled into the program from src/i18n/en.json.
#pragma once
#include <string_view>

namespace tolvix::i18n {

std::string_view english_table_json();

}  // namespace tolvix::i18n
