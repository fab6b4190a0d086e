# No object of any instruction-set target, the baseline's included, holds a fused
# multiply-add: it rounds once where the map's arithmetic rounds twice. -mno-fma does not
# keep them out of AVX-512 code, whose own instruction set has them; only
# -ffp-contract=off does.
#
# The objects of a wider instruction-set target may define, among their weak and unique
# symbols (those the linker keeps one copy of among many), only names of their own: names
# in or keyed on the target's namespace, or code on the target's own vectors. Any other
# such symbol could be the copy the linker keeps for the baseline code too, which would
# then fault on a CPU without the target's instructions; and nothing an object runs at
# load time may use them. The exceptions are what cannot differ between targets: weak
# data (the library's tag objects), and the few integer-only helpers the standard library
# and the compiler instantiate everywhere (a placement new, an integral_constant's
# conversion, a terminate handler), let through only when their machine code holds no
# vector register, no VEX or EVEX instruction and nothing beyond the baseline's integer
# instructions.
#   -DTARGET=<name or baseline> -DLANES=<doubles per pack> -DOBJECTS=<object>,<object>,...
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" objects "${OBJECTS}")
if(objects STREQUAL "")
  message(FATAL_ERROR "no objects of target ${TARGET}")
endif()
math(EXPR bytes "${LANES} * 8")
# std::experimental::simd's types and helpers at this width of 8-byte elements.
set(wide "(double|long|long long|unsigned long|unsigned long long)")
set(own_vectors "_VecBuiltin<${bytes}>|_VecBltnBtmsk<${bytes}>|_BitMask<${LANES}ul[,>]|_SimdWrapper<${wide}, ${LANES}ul[,>]|__vector_type_n<${wide}, ${LANES}ul[,>]|__vector_broadcast<${LANES}ul, ${wide}>|${wide} __vector\\(${LANES}\\)")
set(beyond_baseline "%[xyz]mm|%k[0-7]|\t(v[a-z0-9]+|andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|lzcnt|tzcnt|popcnt|movbe) ")
# FMA3, FMA4 and AVX-512 (vfmadd231pd, vfnmsubpd, vfmaddsub...), AArch64 (fmadd, fmla).
set(fused "\t(vfn?m(add|sub)|fn?m(add|sub)[ \t]|fml[as][ \t])")
set(scratch "${CMAKE_CURRENT_BINARY_DIR}/check_target_objects_${TARGET}")
file(MAKE_DIRECTORY "${scratch}")
set(checked 0)
foreach(object IN LISTS objects)
  execute_process(COMMAND objdump -d --no-show-raw-insn ${object} OUTPUT_VARIABLE code RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${object}")
  endif()
  if(code MATCHES "${fused}")
    string(REGEX MATCH "[^\n]*${fused}[^\n]*" line "${code}")
    message(FATAL_ERROR "${object} (target ${TARGET}) holds a fused multiply-add: ${line}")
  endif()
  if("${TARGET}" STREQUAL "baseline")
    continue()
  endif()
  # What runs at load time runs on every CPU, before any asks what the CPU has: the
  # compilers put it in .text.startup (static initialisers, a sanitizer's registration),
  # and it may hold nothing beyond the baseline.
  execute_process(COMMAND objdump -h ${object} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${object}")
  endif()
  if(sections MATCHES "\\.(init_array|preinit_array|ctors)")
    if(NOT sections MATCHES "\\.text\\.startup")
      message(FATAL_ERROR "${object} (target ${TARGET}) runs code at load time outside .text.startup")
    endif()
    execute_process(COMMAND objdump -d --no-show-raw-insn -j .text.startup ${object}
                    OUTPUT_VARIABLE code RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR code MATCHES "${beyond_baseline}")
      message(FATAL_ERROR "${object} (target ${TARGET}) runs the target's instructions at load time")
    endif()
  endif()
  execute_process(COMMAND nm --defined-only --format=posix ${object}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  set(mangled "")
  set(types "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) ([WVvu]) ")
      list(APPEND mangled "${CMAKE_MATCH_1}")
      list(APPEND types "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  list(JOIN mangled "\n" names)
  file(WRITE "${scratch}/names.txt" "${names}\n")
  execute_process(COMMAND c++filt INPUT_FILE "${scratch}/names.txt" OUTPUT_VARIABLE out)
  string(REPLACE ";" "\\;" out "${out}")
  string(REPLACE "\n" ";" demangled "${out}")
  list(LENGTH mangled count)
  list(LENGTH demangled lines)
  math(EXPR expected "${count} + 1")
  if(NOT lines EQUAL expected)
    message(FATAL_ERROR "c++filt gave ${lines} lines for ${count} names of ${object}")
  endif()
  if(count EQUAL 0)
    continue()
  endif()
  math(EXPR last "${count} - 1")
  foreach(k RANGE ${last})
    list(GET demangled ${k} symbol)
    if(symbol MATCHES "gdop::[a-z]+::${TARGET}::" OR symbol MATCHES "${own_vectors}"
       OR symbol MATCHES "^DW\\.ref\\.__gxx_personality")
      continue()
    endif()
    # Weak data (a tag object, an inline constant) holds the same value in every unit.
    list(GET types ${k} type)
    if(NOT type STREQUAL "W")
      continue()
    endif()
    list(GET mangled ${k} name)
    execute_process(COMMAND objdump -d --no-show-raw-insn --disassemble=${name} ${object}
                    OUTPUT_VARIABLE code RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "objdump failed on ${object}")
    endif()
    if(NOT code MATCHES "<${name}>:" OR code MATCHES "${beyond_baseline}")
      message(FATAL_ERROR "${object} (target ${TARGET}) defines a symbol the baseline code may share: ${symbol}")
    endif()
    math(EXPR checked "${checked} + 1")
  endforeach()
endforeach()
list(LENGTH objects count)
if("${TARGET}" STREQUAL "baseline")
  message(STATUS "the ${count} baseline objects hold no fused multiply-add")
else()
  message(STATUS "the ${count} objects of target ${TARGET} hold no fused multiply-add and define only their own weak symbols and ${checked} integer-only library helpers")
endif()
