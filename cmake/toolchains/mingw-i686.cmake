# gdop.dll for 32-bit Windows (cmake/toolchains/mingw.cmake).
set(GDOP_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
# CORE-MATH's sin and cos need 128-bit integers, which GCC lacks on 32-bit targets: Clang
# compiles those two files for this target (third_party/CMakeLists.txt).
set(GDOP_CORE_MATH_CLANG clang-14)
set(GDOP_CORE_MATH_CLANG_TARGET i686-w64-mingw32)
