# The include seams between the layers. Sources spell includes from src/ ("store/undo/undo.h"), so a library's own
# include root is a staging folder under the build tree that holds one link, to its own folder; it reaches the
# folders below it only through the libraries it links, and an upper layer's headers are not there to be found.
# A subfolder that is an upper library of its own is named after EXCEPT: the folder is then staged as one link
# per entry, that subfolder left out (records/codecs above records/).
function(tolvix_include_root target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXCEPT")
  set(stage ${CMAKE_BINARY_DIR}/layers/${target})
  get_filename_component(parent ${stage}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(arg_EXCEPT)
    # A build tree staged before holds one link to the whole folder here; entries must not land in the sources.
    if(IS_SYMLINK ${stage}/${folder})
      file(REMOVE ${stage}/${folder})
    endif()
    file(MAKE_DIRECTORY ${stage}/${folder})
    file(GLOB entries CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/src/${folder} ${CMAKE_SOURCE_DIR}/src/${folder}/*)
    foreach(entry IN LISTS entries)
      if(NOT entry IN_LIST arg_EXCEPT)
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder}/${entry} ${stage}/${folder}/${entry} SYMBOLIC)
      endif()
    endforeach()
  else()
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${stage}/${folder} SYMBOLIC)
  endif()
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${stage})
  else()
    target_include_directories(${target} PUBLIC ${stage})
  endif()
endfunction()
