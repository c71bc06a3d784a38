#include "platform/locale.h"

#include <clocale>

namespace tolvix::platform {

void use_desktop_locale() {
    // A locale the system lacks leaves the C one in place, as GTK does with a warning of its own.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
}

}  // namespace tolvix::platform
