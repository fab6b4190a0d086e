# The objects of a wider instruction-set target may define, among their weak and unique
# symbols (those the linker keeps one copy of among many), only names of their own: names
# in or keyed on the target's namespace, or code on the target's own vectors. Any other such symbol
# could be the copy the linker keeps for the baseline code too, which would then fault on
# a CPU without the target's instructions.
#   -DTARGET=<name> -DLANES=<doubles per pack> -DOBJECTS=<object>,<object>,...
string(REPLACE "," ";" objects "${OBJECTS}")
if(objects STREQUAL "")
  message(FATAL_ERROR "no objects of target ${TARGET}")
endif()
math(EXPR bytes "${LANES} * 8")
# The vector types of std::experimental::simd at this width, whatever their element type.
set(own_vectors "_VecBuiltin<${bytes}>|_VecBltnBtmsk<${bytes}>|_SimdWrapper<[a-z ]+, ${LANES}ul>|__vector_type_n<[a-z ]+, ${LANES}ul")
foreach(object IN LISTS objects)
  execute_process(COMMAND nm -C --defined-only ${object} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ [WVvu] (.*)$")
      set(symbol "${CMAKE_MATCH_1}")
      if(NOT symbol MATCHES "gdop::[a-z]+::${TARGET}::"
         AND NOT symbol MATCHES "${own_vectors}"
         AND NOT symbol MATCHES "^DW\\.ref\\.__gxx_personality")
        message(FATAL_ERROR "${object} (target ${TARGET}) defines a symbol other code may share: ${symbol}")
      endif()
    endif()
  endforeach()
endforeach()
list(LENGTH objects count)
message(STATUS "the ${count} objects of target ${TARGET} define only their own weak symbols")
