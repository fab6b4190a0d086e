# The functions each source declares or defines with GDOP_CALL are the names of the
# export list, each once.
#   -DNAMES=<export_names.txt> -DSOURCES=<file;file...>
file(STRINGS ${NAMES} expected REGEX "^[A-Za-z_]")
list(SORT expected)
foreach(source IN LISTS SOURCES)
  file(READ ${source} text)
  string(REGEX MATCHALL "GDOP_CALL[ \t\r\n]+[A-Za-z_0-9]+[ \t]*\\(" calls "${text}")
  set(names "")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE "GDOP_CALL[ \t\r\n]+([A-Za-z_0-9]+).*" "\\1" name "${call}")
    list(APPEND names ${name})
  endforeach()
  list(SORT names)
  if(NOT names STREQUAL expected)
    message(FATAL_ERROR "${source} names other functions than ${NAMES}\n"
                        "  in the source: ${names}\n  in the list:   ${expected}")
  endif()
endforeach()
message(STATUS "${SOURCES}: ${expected}")
