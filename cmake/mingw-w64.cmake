# Cross-builds the tool and the companion for 64-bit Windows with Debian's
# MinGW-w64 (its POSIX-threads flavour, which std::thread needs):
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64.cmake
# The programs link statically, so a copy runs without MinGW's DLLs beside it;
# where Wine is installed, CTest runs the tests through it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
find_program(AMBERGEL_WINE NAMES wine64 wine)
if(AMBERGEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${AMBERGEL_WINE})
endif()
