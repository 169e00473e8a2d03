# What `cmake --install` puts where, laid out as a Debian package lays out a program with private
# libraries (scripts/package.sh installs into a staging root and builds the .deb from it):
#   bin/tallyra                          the command line
#   include/tallyra/                     the run time's headers, for C++ clients
#   lib/<triplet>/tallyra/               the run time and the server libraries, found beside each
#                                        other: a registration names their paths
#   lib/python3/dist-packages/tallyra/   the Python module for Debian's python3
#   share/tallyra/                       the type libraries as IDL, the examples and the main job
#   share/man/man1/tallyra.1.gz          the manual page, from the program's own help
#   share/bash-completion/completions/tallyra
#   share/doc/tallyra/                   the README and the guides
set(CMAKE_INSTALL_DOCDIR share/doc/tallyra)
include(GNUInstallDirs)
set(TALLYRA_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/tallyra)
set(TALLYRA_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING
    "Where the Python module goes below the prefix (Debian's python3 reads dist-packages)")

# The installed files find the run time by a run path relative to themselves; the build tree keeps
# CMake's own run paths. The Python module also names the installed folder itself, so that the same
# module in a virtual environment's site-packages (the wheel) finds the machine's libraries.
file(RELATIVE_PATH bin_to_lib /${CMAKE_INSTALL_BINDIR} /${TALLYRA_INSTALL_LIBDIR})
file(RELATIVE_PATH python_to_lib /${TALLYRA_PYTHON_INSTALL_DIR}/tallyra /${TALLYRA_INSTALL_LIBDIR})
set_target_properties(tallyra_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
set(server_targets tallyra_platform tallyra tallyra_compat tallyra_host tallyra_workbook)
set_target_properties(${server_targets} PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS tallyra_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS ${server_targets} LIBRARY DESTINATION ${TALLYRA_INSTALL_LIBDIR} COMPONENT runtime)

if(TALLYRA_BUILD_PYTHON)
  set_target_properties(tallyra_python PROPERTIES
    INSTALL_RPATH "$ORIGIN/${python_to_lib}:${CMAKE_INSTALL_PREFIX}/${TALLYRA_INSTALL_LIBDIR}")
  install(TARGETS tallyra_python LIBRARY DESTINATION ${TALLYRA_PYTHON_INSTALL_DIR}/tallyra COMPONENT python)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/python/tallyra/ DESTINATION ${TALLYRA_PYTHON_INSTALL_DIR}/tallyra
          COMPONENT python FILES_MATCHING PATTERN "*.py" PATTERN "*.pyi" PATTERN "py.typed"
          PATTERN "__pycache__" EXCLUDE)
endif()

# The type libraries as IDL, the manual page and the completion, each written by the program built
# here, in a registry of the build's own (writing them registers nothing of the user's).
set(extras ${CMAKE_BINARY_DIR}/share)
set(scratch_registry ${CMAKE_BINARY_DIR}/share/registry)
set(run_cli ${CMAKE_COMMAND} -E env TALLYRA_REGISTRY=${scratch_registry}
            TALLYRA_MACHINE_REGISTRY=${scratch_registry}-machine)
set(run_to_file ${PROJECT_SOURCE_DIR}/cmake/run_to_file.cmake)
set(idl_files "")
foreach(lib tallyra tallyra_compat tallyra_host tallyra_workbook)
  add_custom_command(OUTPUT ${extras}/idl/${lib}.idl
    COMMAND ${CMAKE_COMMAND} -E make_directory ${extras}/idl
    COMMAND ${run_cli} ${CMAKE_COMMAND} -DOUT=${extras}/idl/${lib}.idl
            "-DCMD=$<TARGET_FILE:tallyra_cli>;typelib;--idl;$<TARGET_FILE:${lib}>" -P ${run_to_file}
    DEPENDS tallyra_cli ${lib} ${run_to_file} COMMENT "Writing ${lib}.idl" VERBATIM)
  list(APPEND idl_files ${extras}/idl/${lib}.idl)
endforeach()
add_custom_command(OUTPUT ${extras}/tallyra.bash-completion
  COMMAND ${run_cli} ${CMAKE_COMMAND} -DOUT=${extras}/tallyra.bash-completion
          "-DCMD=$<TARGET_FILE:tallyra_cli>;--bash-completion" -P ${run_to_file}
  DEPENDS tallyra_cli ${run_to_file} COMMENT "Writing the bash completion" VERBATIM)
set(extra_outputs ${idl_files} ${extras}/tallyra.bash-completion)

# help2man reads --help and --version; the include file adds every verb's help (--verb-manual).
# HOME is a tilde so that the page shows the default home as every user reads it, not as the
# build's user has it.
find_program(TALLYRA_HELP2MAN help2man)
if(TALLYRA_HELP2MAN)
  set(h2m ${PROJECT_SOURCE_DIR}/packaging/debian/tallyra.h2m)
  add_custom_command(OUTPUT ${extras}/tallyra.1.gz
    COMMAND ${run_cli} ${CMAKE_COMMAND} -DOUT=${extras}/verbs.h2m "-DCMD=$<TARGET_FILE:tallyra_cli>;--verb-manual"
            -P ${run_to_file}
    COMMAND ${CMAKE_COMMAND} -DOUT=${extras}/tallyra.h2m "-DCMD=${CMAKE_COMMAND};-E;cat;${h2m};${extras}/verbs.h2m"
            -P ${run_to_file}
    COMMAND ${CMAKE_COMMAND} -E env --unset=XDG_DATA_HOME --unset=TALLYRA_HOME --unset=TALLYRA_EDITION HOME=~
            TALLYRA_REGISTRY=${scratch_registry} TALLYRA_MACHINE_REGISTRY=${scratch_registry}-machine
            ${TALLYRA_HELP2MAN} --no-info --no-discard-stderr --version-option=--version
            "--name=set up, administer and call the Tallyra report-system component"
            --include=${extras}/tallyra.h2m --output=${extras}/tallyra.1 $<TARGET_FILE:tallyra_cli>
    COMMAND gzip -9nf ${extras}/tallyra.1
    DEPENDS tallyra_cli ${h2m} ${run_to_file} COMMENT "Writing the manual page" VERBATIM)
  list(APPEND extra_outputs ${extras}/tallyra.1.gz)
  install(FILES ${extras}/tallyra.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()
add_custom_target(tallyra_install_extras ALL DEPENDS ${extra_outputs})

install(FILES ${idl_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/tallyra/idl COMPONENT runtime)
install(FILES ${extras}/tallyra.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME tallyra COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tallyra/examples
        COMPONENT runtime)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/demo.sh DESTINATION ${CMAKE_INSTALL_DATADIR}/tallyra COMPONENT runtime)
# The run time's public headers, for C++ clients (-ltallyra_platform from the library folder).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tallyra DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
