# Compiles a file holding only #include "HEADER" with the include directories a library's own sources get.
#   cmake -DCXX=<compiler> -DSTD=<standard flag> -DDIRS=<file, one directory a line> -DHEADER=store/undo/undo.h
#         -DEXPECT=found|hidden -DWORK=<folder> -P probe.cmake
# "found" passes when the file compiles; "hidden" passes only when the compiler stops because HEADER is not on
# the include path, so an error of any other kind fails the probe rather than passing it.
file(STRINGS ${DIRS} dirs)
set(flags)
foreach(dir IN LISTS dirs)
  list(APPEND flags "-I${dir}")
endforeach()
string(MAKE_C_IDENTIFIER ${HEADER} name)
set(probe ${WORK}/${name}.cpp)
file(WRITE ${probe} "#include \"${HEADER}\"\n")
# The compiler's own words are matched below: in the C locale, not the desktop's language.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C LANGUAGE= ${CXX} ${STD} -fsyntax-only ${flags} ${probe}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(EXPECT STREQUAL "found")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${HEADER} should compile with these include directories:\n${out}")
  endif()
elseif(EXPECT STREQUAL "hidden")
  if(rc EQUAL 0)
    message(FATAL_ERROR "${HEADER} is reachable from this layer: an upper layer's header must not be found")
  endif()
  string(FIND "${out}" "${HEADER}: No such file or directory" missing)
  if(missing EQUAL -1)
    message(FATAL_ERROR "${HEADER} failed for another reason than being out of reach:\n${out}")
  endif()
else()
  message(FATAL_ERROR "EXPECT must be found or hidden, not '${EXPECT}'")
endif()
