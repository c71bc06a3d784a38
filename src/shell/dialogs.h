// What the file dialogs need beyond the toolkit: filters whose extensions match in any letter case.
#pragma once
#include <string>

namespace tolvix::shell {

// "tolvix" -> "*.[tT][oO][lL][vV][iI][xX]"; glob characters of the extension match only themselves.
std::string any_case_glob(const std::string& extension);

}  // namespace tolvix::shell
