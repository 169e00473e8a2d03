# The 32-bit Windows cross build (for 32-bit clients: an in-process server matches its client's
# bitness); otherwise as cmake/mingw-w64.cmake.
set(TALLYRA_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
