# Reads src/abi/export_names.txt into GDOP_EXPORT_NAMES and writes from it the export
# lists the linkers take: gdop.map (ELF version script: these names, nothing else) and
# gdop.def (Windows module definition), into the build tree.
set(GDOP_EXPORT_NAMES_FILE ${PROJECT_SOURCE_DIR}/src/abi/export_names.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${GDOP_EXPORT_NAMES_FILE})
file(STRINGS ${GDOP_EXPORT_NAMES_FILE} GDOP_EXPORT_NAMES REGEX "^[A-Za-z_]")

set(map "{\n  global:\n")
set(def "LIBRARY gdop\nEXPORTS\n")
foreach(name IN LISTS GDOP_EXPORT_NAMES)
  string(APPEND map "    ${name};\n")
  string(APPEND def "    ${name}\n")
endforeach()
string(APPEND map "  local: *;\n};\n")
set(GDOP_VERSION_SCRIPT ${PROJECT_BINARY_DIR}/gdop.map)
set(GDOP_MODULE_DEFINITION ${PROJECT_BINARY_DIR}/gdop.def)
file(CONFIGURE OUTPUT ${GDOP_VERSION_SCRIPT} CONTENT "${map}")
file(CONFIGURE OUTPUT ${GDOP_MODULE_DEFINITION} CONTENT "${def}")
