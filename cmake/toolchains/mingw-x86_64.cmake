# gdop.dll for 64-bit Windows (cmake/toolchains/mingw.cmake).
set(GDOP_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
