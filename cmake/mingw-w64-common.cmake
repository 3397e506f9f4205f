# What both mingw-w64 cross builds share; the toolchain files set
# REPORTSDK_MINGW_TRIPLET and CMAKE_SYSTEM_PROCESSOR, then include this.
# Binaries link the C and C++ runtimes statically, so they need no DLL beyond
# the system's; tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${REPORTSDK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${REPORTSDK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${REPORTSDK_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${REPORTSDK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(REPORTSDK_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${REPORTSDK_WINE})
