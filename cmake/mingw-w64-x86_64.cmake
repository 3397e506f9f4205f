# Cross build for 64-bit Windows with the mingw-w64 x86_64 compiler (posix
# thread model); tests run under 64-bit Wine, which the same wine command
# starts for 64-bit programs.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(REPORTSDK_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
