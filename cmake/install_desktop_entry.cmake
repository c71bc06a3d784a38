# Part of `cmake --install`: writes the desktop entry, whose Exec names <prefix>/bin/tolvix, into the
# installed share/applications. TOLVIX_DESKTOP_TEMPLATE is set by the install code before it.
set(command "${CMAKE_INSTALL_PREFIX}/bin/tolvix")
string(REPLACE "%" "%%" exec "${command}")
if(NOT command MATCHES "^[A-Za-z0-9/._+-]+$")
  # The entry's quoting: double quotes, a backslash before \ " ` and $, each backslash itself written
  # twice for the string escape the file's values go through first.
  string(REGEX REPLACE "([\\\\\"`$])" "\\\\\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
file(READ "${TOLVIX_DESKTOP_TEMPLATE}" entry)
string(REPLACE "@TOLVIX_DESKTOP_EXEC@" "${exec}" entry "${entry}")
set(entry_file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/com.dravem.tolvix.desktop")
message(STATUS "Installing: ${entry_file}")
file(WRITE "${entry_file}" "${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/share/applications/com.dravem.tolvix.desktop")
