# The include seams between the layers. Sources spell includes from src/ ("store/undo.h"), so a library's own
# include root is a staging folder under the build tree that holds one link, to its own folder; it reaches the
# folders below it only through the libraries it links, and an upper layer's headers are not there to be found.
function(tolvix_include_root target folder)
  set(stage ${CMAKE_BINARY_DIR}/layers/${target})
  get_filename_component(parent ${stage}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${stage}/${folder} SYMBOLIC)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${stage})
  else()
    target_include_directories(${target} PUBLIC ${stage})
  endif()
endfunction()
