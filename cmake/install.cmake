# The installed form on Linux. The installed tree, <prefix>/lib/tolvix, holds the program, its module and the marker
# without which the update's installer replaces nothing; an update swaps that folder whole, so nothing else
# goes in it that an update package would not bring. Outside the tree: the command on the PATH (a link into
# the tree), the desktop entry and its icons. `cpack -G DEB` makes the Debian package of the same install.
set(TOLVIX_TREE lib/tolvix)
set(packaging ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS tolvix RUNTIME DESTINATION ${TOLVIX_TREE})
# The program loads the application from beside itself.
install(TARGETS tolvix_desktop_module LIBRARY DESTINATION ${TOLVIX_TREE})
configure_file(${CMAKE_SOURCE_DIR}/packaging/tolvix-install.txt.in ${packaging}/tolvix-install.txt @ONLY)
install(FILES ${packaging}/tolvix-install.txt DESTINATION ${TOLVIX_TREE})

file(MAKE_DIRECTORY ${packaging}/bin)
file(CREATE_LINK ../${TOLVIX_TREE}/tolvix ${packaging}/bin/tolvix SYMBOLIC)
install(FILES ${packaging}/bin/tolvix DESTINATION bin)

install(FILES ${CMAKE_SOURCE_DIR}/packaging/com.dravem.tolvix.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/com.dravem.tolvix.png DESTINATION share/icons/hicolor/256x256/apps)
# The entry names the command by its absolute path, known only when installing (--prefix, DESTDIR).
install(CODE "set(TOLVIX_DESKTOP_TEMPLATE \"${CMAKE_SOURCE_DIR}/packaging/com.dravem.tolvix.desktop.in\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_desktop_entry.cmake)

# What Debian asks of every package's documentation folder: the notices and the changelog, compressed as
# dpkg's own tools do (gzip -9n, no name or time in the header, so that the same text gives the same bytes).
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${packaging}/changelog.gz
                   COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/changelog ${packaging}/changelog
                   COMMAND ${GZIP} -9nf ${packaging}/changelog
                   DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(tolvix_changelog ALL DEPENDS ${packaging}/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${packaging}/changelog.gz DESTINATION share/doc/tolvix)

set(TOLVIX_PACKAGE_MAINTAINER "Dravem <support@dravem.com>" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvix)
set(CPACK_PACKAGE_VENDOR Dravem)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Prepare, send and follow SMS campaigns")
# Debian's lines stop at 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "Tolvix is the desktop application with which a customer of Dravem's SMS
service prepares, sends and follows SMS campaigns.")
# Installed with DESTDIR under the package's own prefix, which the desktop entry names.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TOLVIX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The libraries come from dpkg-shlibdeps; the authorities that the HTTPS connections trust are no library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
include(CPack)
