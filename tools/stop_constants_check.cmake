# Fails when the page's STOP mention values (web/src/foundation/constants.ts) differ from the build's
# STOP_SHORT_NUMBER and STOP_LINK_HOST: the page would show a mention the back end never appends; or when its
# short-link host differs from SHORT_LINK_HOST: the page would offer to shorten what the back end leaves alone.
# Run with -DCONSTANTS=<file> -DNUMBER=<value> -DHOST=<value> -DSHORT_HOST=<value> -P.
file(READ ${CONSTANTS} text)
foreach(pair "stopShortNumber=${NUMBER}" "stopLinkHost=${HOST}" "shortLinkHost=${SHORT_HOST}")
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 want)
  if(NOT text MATCHES "export const ${name} = '([^']*)';")
    message(FATAL_ERROR "${CONSTANTS}: no line export const ${name} = '...';")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL want)
    message(FATAL_ERROR "${CONSTANTS}: ${name} is '${CMAKE_MATCH_1}', the build's value is '${want}'")
  endif()
endforeach()
