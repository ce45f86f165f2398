# orvane_check_public_headers(dir public generated): stops configuring when a header of `public`
# in `dir` includes a project header that is not installed with it: a quoted include of anything
# but another public or generated header, or an "orvane/..." include outside the two lists. Every
# header of `dir` must be in `public`, so that a new header is installed or moved on purpose.
function(orvane_check_public_headers dir public generated)
  set(installed ${public} ${generated})
  file(GLOB present RELATIVE ${dir} ${dir}/*.hpp)
  foreach(header ${present})
    if(NOT header IN_LIST public)
      message(FATAL_ERROR "include/orvane/${header} is not installed: add it to the public "
                          "headers or move it into src/")
    endif()
  endforeach()
  foreach(header ${public})
    file(STRINGS ${dir}/${header} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(target ${CMAKE_MATCH_1})
      elseif(line MATCHES "#[ \t]*include[ \t]*<(orvane/[^>]+)>")
        set(target ${CMAKE_MATCH_1})
      else()
        continue()
      endif()
      string(REGEX REPLACE "^orvane/" "" name ${target})
      if(NOT target MATCHES "^orvane/[^/]+$" OR NOT name IN_LIST installed)
        message(FATAL_ERROR "include/orvane/${header} includes \"${target}\", which is not "
                            "installed")
      endif()
    endforeach()
  endforeach()
endfunction()
