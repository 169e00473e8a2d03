# The include check against a copy of the sources with one include planted against the layers in
# each folder, each in another spelling: the check must name every one of them and nothing else.
# Allowed includes planted beside them, in the same spellings, must pass.
#
# Run: cmake -DROOT=<repo> -DWORK=<scratch folder> -P planted_includes.cmake
file(REMOVE_RECURSE ${WORK})
foreach(folder include src host workbook tools python/src tests bench fuzz)
  file(COPY ${ROOT}/${folder}/ DESTINATION ${WORK}/${folder}
       FILES_MATCHING PATTERN "*.cpp" PATTERN "*.hpp" PATTERN "*.h" PATTERN "*.cmake")
endforeach()

function(plant file line)
  file(READ ${WORK}/${file} text)
  file(WRITE ${WORK}/${file} "${line}\n${text}")
endfunction()

function(run_check out_result out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${WORK}/tools/check_layers.cmake
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_text} "${out}${err}" PARENT_SCOPE)
endfunction()

# Allowed, in every spelling: the copy must still pass.
plant(src/users/qv_users.cpp "#include <frame/session.hpp>")
plant(src/frame/rows.cpp "#  include \"../sqlite/statement.hpp\"")
plant(src/component.cpp "#include_next \"organisation/condition.hpp\"")
plant(tools/tallyra/status.cpp "#include <sqlite/statement.hpp>")
plant(tests/host/filter_test.cpp "#include \"recordset.hpp\"")
plant(python/src/module.cpp "#include \"structmember.h\"")
run_check(result text)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The check refused allowed includes:\n${text}")
endif()

# Against the layers: file | planted line | what the check must say
set(cases
  "include/tallyra/text.hpp|#include \"frame/session.hpp\"|public may not reach frame"
  "src/platform/dispatch.cpp|#include <frame/session.hpp>|platform may not reach frame"
  "src/sqlite/statement.cpp|#include \"../frame/schema.hpp\"|sqlite may not reach frame"
  "src/frame/rows.cpp|# include \"users/qv_users.hpp\"|frame may not reach users"
  "src/users/qv_users.cpp|#include \"reports/qv_rpts.hpp\"|users may not reach reports"
  "src/reports/qv_rpts.cpp|#include_next \"sqlite/statement.hpp\"|reports may not reach sqlite"
  "src/organisation/qv_class.cpp|#include \"../templates/qv_template.hpp\"|organisation may not reach templates"
  "src/templates/qv_template.cpp|#include \"platform/text_internal.hpp\"|templates may not reach platform"
  "src/consolidation/cs_rpt.cpp|  #include \"organisation/condition.hpp\"|consolidation may not reach organisation"
  "src/component.cpp|#include \"sqlite/statement.hpp\"|component may not reach sqlite"
  "host/filter_parse.cpp|#include \"frame/session.hpp\"|host may not reach frame"
  "workbook/xlsx.cpp|#include \"host/filter.hpp\"|workbook may not reach host"
  "tools/shared/home.cpp|#include \"frame/schema.hpp\"|shared may not reach frame"
  "tools/tallyra/server.cpp|#include \"frame/host_bridge.hpp\"|cli may not reach frame"
  "python/src/module.cpp|#include \"tallyra/common.hpp\"|python may not reach cli"
  "tests/support/errors.hpp|#include \"users/qv_users.hpp\"|support may not reach users"
  "tests/users/qv_users_test.cpp|#include \"../../python/src/objects.hpp\"|tests may not reach python"
  "bench/frame_bench.cpp|#include <platform/text_internal.hpp>|bench may not reach platform"
  "fuzz/like_fuzz.cpp|#import \"module.cpp\"|fuzz may not reach python"
  "src/frame/trap.cpp|#include TALLYRA_HEADER|a computed include cannot be checked")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  plant(${file} "${line}")
endforeach()
run_check(result text)
if(result EQUAL 0)
  message(FATAL_ERROR "The check passed a copy with includes against the layers")
endif()
set(missed "")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 file)
  list(GET parts 2 says)
  string(FIND "${text}" "${file}: " at_file)
  string(FIND "${text}" "(${says})" at_says)
  if(at_file EQUAL -1 OR at_says EQUAL -1)
    string(APPEND missed "\n  ${file} (${says})")
  endif()
endforeach()
string(REGEX MATCHALL "(may not reach|computed include)" reported "${text}")
list(LENGTH reported n_reported)
list(LENGTH cases n_cases)
if(missed OR NOT n_reported EQUAL n_cases)
  message(FATAL_ERROR "The check missed:${missed}\nIt said (${n_reported} lines for ${n_cases} plants):\n${text}")
endif()
file(REMOVE_RECURSE ${WORK})
