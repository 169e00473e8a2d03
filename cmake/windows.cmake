# The Windows in-process servers: tallyra.dll and tallyra_compat.dll (the component's two editions)
# and tallyra_host.dll (the reference host), each with its type library embedded, from the same
# sources as the Linux libraries.
#
#   TALLYRA_SQLITE_DIR  the SQLite amalgamation (sqlite3.c, sqlite3.h) made from Debian's source
#   TALLYRA_JSON_DIR    a folder holding nlohmann/json.hpp (header only)
#   TALLYRA_CLI11_DIR   a folder holding CLI/CLI.hpp (header only), for tallyra.exe
#   TALLYRA_IDL_DIR     tallyra.idl, tallyra_compat.idl and tallyra_host.idl, as `tallyra typelib
#                       --idl` prints them
#   TALLYRA_WIDL, TALLYRA_WIDL_INCLUDE  the type library compiler and the folder with oaidl.idl
#   TALLYRA_WORKBOOK_DEPS_DIR  libzip, expat and pugixml of this bitness, static (include/, lib/),
#                       for tallyra_workbook.dll; without it there is none
#   TALLYRA_LIBPQ_DIR   libpq and OpenSSL of this bitness, static (include/, lib/); without it the
#                       servers keep their system database in a file only
enable_language(C)
enable_language(RC)

foreach(setting TALLYRA_SQLITE_DIR TALLYRA_JSON_DIR TALLYRA_CLI11_DIR TALLYRA_IDL_DIR)
  if(NOT ${setting})
    message(FATAL_ERROR "The Windows build needs ${setting} (scripts/test-windows.sh sets it)")
  endif()
endforeach()
find_program(TALLYRA_WIDL NAMES widl widl-stable REQUIRED)
find_path(TALLYRA_WIDL_INCLUDE oaidl.idl PATHS /usr/include/wine/wine/windows /usr/include/wine/windows
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)

# GCC 12's string code trips a false -Wrestrict in this configuration (a known compiler fault).
add_compile_options(-Wno-restrict)

# Nothing but the system's own libraries at run time: the C++ run time and threads are linked in.
add_link_options(-static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>)

add_library(tallyra_sqlite STATIC ${TALLYRA_SQLITE_DIR}/sqlite3.c)
target_include_directories(tallyra_sqlite SYSTEM PUBLIC ${TALLYRA_SQLITE_DIR})
target_compile_definitions(tallyra_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
target_compile_options(tallyra_sqlite PRIVATE -w)

# The names the Linux build's packages give these dependencies.
add_library(PkgConfig::SQLITE3 INTERFACE IMPORTED)
target_link_libraries(PkgConfig::SQLITE3 INTERFACE tallyra_sqlite)
add_library(PkgConfig::ICU INTERFACE IMPORTED)  # the Windows API serves instead
# What Tallyra.Workbook reads spreadsheet files with, static (scripts/build-windows.sh cross-builds
# them from Debian's sources; zlib is Debian's mingw-w64 build).
if(TALLYRA_WORKBOOK_DEPS_DIR)
  add_library(PkgConfig::LIBZIP INTERFACE IMPORTED)
  target_include_directories(PkgConfig::LIBZIP SYSTEM INTERFACE ${TALLYRA_WORKBOOK_DEPS_DIR}/include)
  target_link_libraries(PkgConfig::LIBZIP INTERFACE ${TALLYRA_WORKBOOK_DEPS_DIR}/lib/libzip.a z bcrypt advapi32)
  add_library(PkgConfig::EXPAT INTERFACE IMPORTED)
  target_include_directories(PkgConfig::EXPAT SYSTEM INTERFACE ${TALLYRA_WORKBOOK_DEPS_DIR}/include)
  target_compile_definitions(PkgConfig::EXPAT INTERFACE XML_STATIC)
  target_link_libraries(PkgConfig::EXPAT INTERFACE ${TALLYRA_WORKBOOK_DEPS_DIR}/lib/libexpat.a)
  add_library(pugixml::pugixml INTERFACE IMPORTED)
  target_include_directories(pugixml::pugixml SYSTEM INTERFACE ${TALLYRA_WORKBOOK_DEPS_DIR}/include)
  target_link_libraries(pugixml::pugixml INTERFACE ${TALLYRA_WORKBOOK_DEPS_DIR}/lib/libpugixml.a)
endif()
# libpq with OpenSSL, static (scripts/build-windows.sh cross-builds them from Debian's sources).
if(TALLYRA_LIBPQ_DIR)
  add_library(PkgConfig::PQ INTERFACE IMPORTED)
  target_include_directories(PkgConfig::PQ SYSTEM INTERFACE ${TALLYRA_LIBPQ_DIR}/include)
  target_link_libraries(PkgConfig::PQ INTERFACE ${TALLYRA_LIBPQ_DIR}/lib/libpq.a ${TALLYRA_LIBPQ_DIR}/lib/libpgcommon.a
                        ${TALLYRA_LIBPQ_DIR}/lib/libpgport.a ${TALLYRA_LIBPQ_DIR}/lib/libssl.a
                        ${TALLYRA_LIBPQ_DIR}/lib/libcrypto.a ws2_32 secur32 crypt32 bcrypt shell32)
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${TALLYRA_JSON_DIR})
include_directories(SYSTEM ${TALLYRA_CLI11_DIR})

set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

add_subdirectory(src)
add_subdirectory(host)
if(TALLYRA_WORKBOOK_DEPS_DIR)
  add_subdirectory(workbook)
endif()
# tallyra.exe: the command line, a client of the registered servers like any other.
add_subdirectory(tools/shared)
add_subdirectory(tools/tallyra)

# A type library describes its bitness (a 32-bit client looks for the win32 one).
# Its base library (stdole2.tlb) is the one Wine ships for that bitness.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(widl_target --win32)
  set(stdole_dirs /usr/lib/i386-linux-gnu/wine/i386-windows)
else()
  set(widl_target --win64)
  set(stdole_dirs /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
endif()
find_path(TALLYRA_STDOLE_DIR stdole2.tlb PATHS ${stdole_dirs} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
list(APPEND widl_target -L${TALLYRA_STDOLE_DIR})

# Each server library: no prefix, its entry points named in a module definition file (def), its
# type library compiled from the interface definition and embedded as resource TYPELIB 1.
function(tallyra_windows_server target idl_name def)
  set(idl ${TALLYRA_IDL_DIR}/${idl_name}.idl)
  set(tlb ${CMAKE_BINARY_DIR}/typelib/${idl_name}.tlb)
  set(rc ${CMAKE_BINARY_DIR}/typelib/${idl_name}.rc)
  add_custom_command(OUTPUT ${tlb}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/typelib
    COMMAND ${TALLYRA_WIDL} -t ${widl_target} -I${TALLYRA_WIDL_INCLUDE} -o ${tlb} ${idl}
    DEPENDS ${idl}
    COMMENT "Compiling the type library ${idl_name}.tlb")
  add_custom_target(${idl_name}_typelib DEPENDS ${tlb})
  add_dependencies(${target} ${idl_name}_typelib)
  file(CONFIGURE OUTPUT ${rc} CONTENT "1 TYPELIB \"${tlb}\"\n")
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${tlb})
  target_sources(${target} PRIVATE ${rc} ${PROJECT_SOURCE_DIR}/src/platform/windows/${def})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${idl_name})
  # The entry points are __stdcall, which 32-bit code decorates (DllInstall@8); the definition
  # file's plain names are linked to them.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
  endif()
endfunction()
tallyra_windows_server(tallyra tallyra component.def)
tallyra_windows_server(tallyra_compat tallyra_compat component.def)
tallyra_windows_server(tallyra_host tallyra_host server.def)
if(TARGET tallyra_workbook)
  tallyra_windows_server(tallyra_workbook tallyra_workbook server.def)
endif()
tallyra_depend_on_include_check(${PROJECT_SOURCE_DIR})

# The adapter's own tests (tests/windows/adapter_test.cpp), with GoogleTest built from the sources
# Debian ships (googletest), run under Wine by scripts/test-windows.sh.
if(EXISTS /usr/src/googletest/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_executable(adapter_tests ${PROJECT_SOURCE_DIR}/tests/windows/adapter_test.cpp)
  target_link_libraries(adapter_tests PRIVATE tallyra_platform gtest_main)
endif()

# The installer's registration step (packaging/windows/register.cpp), one per bitness.
add_executable(tallyra_register ${PROJECT_SOURCE_DIR}/packaging/windows/register.cpp)
target_compile_options(tallyra_register PRIVATE -municode)
target_link_options(tallyra_register PRIVATE -municode)
target_link_libraries(tallyra_register PRIVATE ole32 user32 advapi32)
