# cmake -DOUT=FILE -DCMD=program;arg;... -P run_to_file.cmake: runs the command and keeps its
# standard output in FILE, failing the build step when it fails (custom commands have no portable
# redirection).
execute_process(COMMAND ${CMD} OUTPUT_FILE ${OUT}.new RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}.new)
  message(FATAL_ERROR "${CMD} failed: ${rc}")
endif()
file(RENAME ${OUT}.new ${OUT})
