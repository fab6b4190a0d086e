# Windows from Debian with MinGW-w64, for the triplet <GDOP_MINGW_PROCESSOR>-w64-mingw32 the
# including toolchain file names (posix thread model: GCC 12's win32 model has no
# std::thread). Programs run under Wine, so ctest and GoogleTest's test discovery work.
set(triplet ${GDOP_MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${GDOP_MINGW_PROCESSOR})
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)  # GoogleTest cross-built into the build tree
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
