# Cross build of the Windows in-process server with Debian's mingw-w64: 64-bit (32-bit through
# cmake/mingw-w64-i686.cmake), POSIX threads
# (GCC 12 has no std::mutex under the win32 thread model), everything linked in statically:
#   cmake -G Ninja -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ...
# scripts/test-windows.sh passes the rest (the SQLite source and the interface definitions).
set(CMAKE_SYSTEM_NAME Windows)
if(NOT TALLYRA_MINGW_TRIPLE)
  set(TALLYRA_MINGW_TRIPLE x86_64-w64-mingw32)
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
endif()

set(triple ${TALLYRA_MINGW_TRIPLE})
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
