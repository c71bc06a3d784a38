# The page: built by Vite from web/ whenever its sources change, then compressed into a generated table.
find_program(NPM npm REQUIRED)
set(TOLVIX_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(TOLVIX_WEB_OUT ${CMAKE_BINARY_DIR}/web-dist)
file(GLOB_RECURSE TOLVIX_WEB_SOURCES CONFIGURE_DEPENDS ${TOLVIX_WEB_DIR}/src/* ${TOLVIX_WEB_DIR}/public/*)
list(APPEND TOLVIX_WEB_SOURCES ${TOLVIX_WEB_DIR}/index.html ${TOLVIX_WEB_DIR}/package.json
     ${TOLVIX_WEB_DIR}/package-lock.json ${TOLVIX_WEB_DIR}/vite.config.ts ${TOLVIX_WEB_DIR}/tsconfig.json
     ${CMAKE_SOURCE_DIR}/src/i18n/en.json)
add_custom_command(
  OUTPUT ${TOLVIX_WEB_OUT}/.built
  COMMAND ${NPM} run --silent build -- --outDir ${TOLVIX_WEB_OUT} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${TOLVIX_WEB_OUT}/.built
  WORKING_DIRECTORY ${TOLVIX_WEB_DIR}
  DEPENDS ${TOLVIX_WEB_SOURCES}
  COMMENT "Building the page"
  VERBATIM)

add_executable(tolvix-embed ${CMAKE_SOURCE_DIR}/tools/embed_files.cpp)
target_link_libraries(tolvix-embed PRIVATE PkgConfig::BROTLI)
set_target_properties(tolvix-embed PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(TOLVIX_EMBEDDED_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_files.cpp)
add_custom_command(
  OUTPUT ${TOLVIX_EMBEDDED_SOURCE}
  COMMAND tolvix-embed ${TOLVIX_WEB_OUT} ${TOLVIX_EMBEDDED_SOURCE}
  DEPENDS tolvix-embed ${TOLVIX_WEB_OUT}/.built
  COMMENT "Compressing the page into the program"
  VERBATIM)
add_library(tolvix_assets STATIC ${TOLVIX_EMBEDDED_SOURCE})
target_link_libraries(tolvix_assets PUBLIC tolvix_shell)
# Linked into the application's module like the libraries of src/, but defined before src/ turns
# position-independent code on; only a plain build links a module from code that is not.
set_target_properties(tolvix_assets PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The script every host injects into the page, kept as a JavaScript file and compiled in as text.
set(TOLVIX_PAGE_BRIDGE_JS ${CMAKE_SOURCE_DIR}/src/shell/page_bridge.js)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TOLVIX_PAGE_BRIDGE_JS})
file(READ ${TOLVIX_PAGE_BRIDGE_JS} TOLVIX_PAGE_BRIDGE_TEXT)
set(TOLVIX_PAGE_BRIDGE_SOURCE ${CMAKE_BINARY_DIR}/generated/page_bridge_text.cpp)
file(CONFIGURE OUTPUT ${TOLVIX_PAGE_BRIDGE_SOURCE} CONTENT
"#include \"shell/page_bridge.h\"\nnamespace tolvix::shell {\nconst char* const kPageBridgeScript = R\"TOLVIXJS(@TOLVIX_PAGE_BRIDGE_TEXT@)TOLVIXJS\";\n}\n" @ONLY)
