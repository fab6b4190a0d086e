# The import library of the 32-bit DLL. Its exports are undecorated (--kill-at), while a
# C host that includes gdop.h calls the __stdcall names decorated with their argument
# bytes (GDOP_Matrix_2CX@40): the linker's own import library, made from the undecorated
# names, cannot serve it. After each link this replaces it with one dlltool makes from the
# decorated names the exports object defines, each bound (-k) to its undecorated export.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  function(gdop_stdcall_import_library library exports)
    string(REGEX REPLACE "gcc(-posix)?$|g\\+\\+(-posix)?$" "" prefix "${CMAKE_CXX_COMPILER}")
    find_program(GDOP_DLLTOOL NAMES ${prefix}dlltool dlltool REQUIRED)
    add_custom_command(TARGET ${library} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${GDOP_DLLTOOL}
              "-DOBJECTS=$<TARGET_OBJECTS:${exports}>" -DNAMES=${GDOP_EXPORT_NAMES_FILE}
              -DDLL=$<TARGET_FILE_NAME:${library}> -DIMPORT_LIBRARY=$<TARGET_LINKER_FILE:${library}>
              -DDEF=${PROJECT_BINARY_DIR}/gdop_stdcall.def
              -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      VERBATIM)
  endfunction()
  return()
endif()

execute_process(COMMAND ${NM} --defined-only ${OBJECTS} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${OBJECTS}")
endif()
file(STRINGS ${NAMES} names REGEX "^[A-Za-z_]")
set(def "LIBRARY ${DLL}\nEXPORTS\n")
foreach(name IN LISTS names)
  if(NOT out MATCHES " T _(${name}@[0-9]+)\n")
    message(FATAL_ERROR "no __stdcall definition of ${name} in ${OBJECTS}")
  endif()
  string(APPEND def "    ${CMAKE_MATCH_1}\n")
endforeach()
file(WRITE ${DEF} "${def}")
execute_process(COMMAND ${DLLTOOL} -k -d ${DEF} -D ${DLL} -l ${IMPORT_LIBRARY} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} could not write ${IMPORT_LIBRARY}")
endif()
