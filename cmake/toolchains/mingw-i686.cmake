# Windows i686 from Debian with MinGW-w64 (posix thread model: GCC 12's win32 model has no
# std::thread). Programs run under Wine, so ctest and GoogleTest's test discovery work.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)  # GoogleTest cross-built into the build tree
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# CORE-MATH's sin and cos need 128-bit integers, which GCC lacks on 32-bit targets: Clang
# compiles those two files for this target (third_party/CMakeLists.txt).
set(GDOP_CORE_MATH_CLANG clang-14)
set(GDOP_CORE_MATH_CLANG_TARGET i686-w64-mingw32)
