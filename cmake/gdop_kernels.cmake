# The kernels are compiled once per instruction-set target. The baseline units are
# gdop_core's; every wider target is an object library of its own holding the same model
# sources compiled with the target's flags, GDOP_TARGET naming it and GDOP_TARGET_LANES
# its doubles per pack (src/numerics/target.hpp). The library chooses among the targets
# at run time, by the CPU features each names.

# What every unit that computes is compiled with.
function(gdop_compile_like_core target)
  target_include_directories(${target}
    PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    PRIVATE ${GDOP_INTERNAL_INCLUDE_DIRS})
  target_link_libraries(${target} PUBLIC gdop_fp_flags)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # A switch over an enumeration names every value and has no default, so that a value
  # added (a kind of measurement, say) fails the build wherever it needs its own case.
  if(MSVC)
    target_compile_options(${target} PRIVATE /we4062)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror=switch)
  endif()
endfunction()

# gdop_kernel_target(<name> LANES <doubles per pack> CPU <feature>... FLAGS <flag>...):
# one more target, wider than those before it, chosen where the CPU has every <feature>
# (the names __builtin_cpu_supports takes): each instruction set the flags enable.
function(gdop_kernel_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LANES" "CPU;FLAGS")
  add_library(gdop_kernels_${name} OBJECT)
  gdop_compile_like_core(gdop_kernels_${name})
  # After the user's CMAKE_CXX_FLAGS on the command line, so these win where they differ.
  # Functions start on a 64-byte line: a row's loop then sits alike in the caches whatever
  # the rest of the library moves it by, and its time does not change with code elsewhere.
  target_compile_options(gdop_kernels_${name} PRIVATE ${arg_FLAGS} -falign-functions=64)
  target_compile_definitions(gdop_kernels_${name} PRIVATE
    GDOP_TARGET=${name} GDOP_TARGET_LANES=${arg_LANES})
  set_property(GLOBAL APPEND PROPERTY GDOP_KERNEL_TARGETS ${name})
  set_property(GLOBAL PROPERTY GDOP_KERNEL_CPU_${name} ${arg_CPU})
  set_property(GLOBAL PROPERTY GDOP_KERNEL_LANES_${name} ${arg_LANES})
endfunction()

# Writes the list of wider targets for the C++ side (src/frame/kernel_targets.hpp): each
# with its CPU features as one string, and as the test that the CPU has them all.
function(gdop_write_kernel_target_list)
  get_property(targets GLOBAL PROPERTY GDOP_KERNEL_TARGETS)
  set(entries "")
  set(tests "")
  foreach(t IN LISTS targets)
    get_property(cpu GLOBAL PROPERTY GDOP_KERNEL_CPU_${t})
    list(JOIN cpu " " features)
    string(APPEND entries " X(${t}, \"${features}\", __VA_ARGS__)")
    list(TRANSFORM cpu REPLACE "(.+)" "__builtin_cpu_supports(\"\\1\")")
    list(JOIN cpu " && " test)
    string(APPEND tests "#define GDOP_CPU_HAS_${t} (${test})\n")
  endforeach()
  file(CONFIGURE OUTPUT ${GDOP_GENERATED_DIR}/frame/kernel_target_list.hpp CONTENT
"// Written by CMake from the gdop_kernel_target calls in CMakeLists.txt.
#pragma once
#define GDOP_FOR_EACH_WIDER_TARGET(X, ...)${entries}
${tests}")
endfunction()

# gdop_add_model(<source>): a model's unit, compiled for the baseline and for every wider
# target, with GDOP_MODEL_UNIT_FLAGS; its header (the same path, .hpp) joins the list of
# model headers.
function(gdop_add_model source)
  target_sources(gdop_core PRIVATE ${source})
  if(GDOP_MODEL_UNIT_FLAGS)
    separate_arguments(flags NATIVE_COMMAND "${GDOP_MODEL_UNIT_FLAGS}")
    set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS ${flags})
  endif()
  get_property(targets GLOBAL PROPERTY GDOP_KERNEL_TARGETS)
  foreach(t IN LISTS targets)
    target_sources(gdop_kernels_${t} PRIVATE ${source})
  endforeach()
  string(REGEX REPLACE "^src/(.*)\\.cpp$" "\\1.hpp" header ${source})
  set_property(GLOBAL APPEND PROPERTY GDOP_MODEL_HEADERS ${header})
endfunction()

# Writes the header that includes every model's (models/all_models.hpp), for the tests
# that reach every model through frame::ModelFor.
function(gdop_write_model_list)
  get_property(headers GLOBAL PROPERTY GDOP_MODEL_HEADERS)
  set(includes "")
  foreach(h IN LISTS headers)
    string(APPEND includes "#include \"${h}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${GDOP_GENERATED_DIR}/models/all_models.hpp CONTENT
"// Written by CMake from the gdop_add_model calls in CMakeLists.txt.
#pragma once

${includes}")
endfunction()

# The objects of every target's units, for the libraries built from them.
function(gdop_library_objects out)
  set(objects $<TARGET_OBJECTS:gdop_core>)
  get_property(targets GLOBAL PROPERTY GDOP_KERNEL_TARGETS)
  foreach(t IN LISTS targets)
    list(APPEND objects $<TARGET_OBJECTS:gdop_kernels_${t}>)
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()
