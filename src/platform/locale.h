// The process's C locale: the desktop's for texts, messages and dates, "C" for numbers.
#pragma once

namespace tolvix::platform {

// Takes the locale from the environment (LC_ALL, LC_*, LANG), then puts LC_NUMERIC back to "C": numbers
// written or read by printf-style functions, strtod and their kin stay those of files and peers whatever the
// desktop's decimal sign. The window calls it right after GTK's start-up, which has set the whole locale, and
// the test host at its start; call it before any other thread runs, as setlocale is not safe beside them.
void use_desktop_locale();

}  // namespace tolvix::platform
