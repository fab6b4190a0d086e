# Installs the build into a fresh prefix and uses it from outside, as a user would: a C
# host compiled and linked with pkg-config's flags for gdop, and a C++ project that finds
# the package with find_package(gdop) and links gdop::gdop_cpp.
#   -DBUILD_DIR= -DSOURCE_DIR=<tests/outside_project> -DWORK_DIR= -DC_COMPILER= -DCXX_COMPILER=
#   -DGENERATOR=
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "${what}: ${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(GLOB_RECURSE pc_files ${prefix}/*/gdop.pc)
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
get_filename_component(lib_dir ${pc_dir} DIRECTORY)

set(ENV{PKG_CONFIG_PATH} ${pc_dir})
execute_process(COMMAND pkg-config --cflags --libs gdop OUTPUT_VARIABLE flags
                RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find gdop in ${pc_dir}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run("C host" ${C_COMPILER} -std=c99 -Wall -Werror ${SOURCE_DIR}/c_user.c ${flags}
    -o ${WORK_DIR}/c_user)
set(ENV{LD_LIBRARY_PATH} ${lib_dir})
run("C host run" ${WORK_DIR}/c_user)

run("C++ project configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/cpp -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run("C++ project build" ${CMAKE_COMMAND} --build ${WORK_DIR}/cpp)
run("C++ program run" ${WORK_DIR}/cpp/cpp_user)
