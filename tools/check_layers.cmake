# Refuses an include that goes sideways or up the layers of src/:
#   platform  may include  platform
#   sqlite    may include  platform, sqlite
#   frame     may include  platform, sqlite, frame
#   users, reports, organisation, templates, consolidation (one subsystem each) may include platform, frame and themselves
# The public headers (tallyra/...) are open to every layer. Run: cmake -DROOT=<repo> -P check_layers.cmake
set(layers platform sqlite frame users reports organisation templates consolidation)
set(allowed_platform platform)
set(allowed_sqlite platform sqlite)
set(allowed_frame platform sqlite frame)
foreach(s users reports organisation templates consolidation)
  set(allowed_${s} platform frame ${s})
endforeach()

set(violations "")
foreach(layer IN LISTS layers)
  file(GLOB_RECURSE files ${ROOT}/src/${layer}/*.cpp ${ROOT}/src/${layer}/*.hpp)
  foreach(f IN LISTS files)
    file(STRINGS ${f} lines REGEX "^#include \"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^#include \"([^\"/]+)/.*$" "\\1" target "${line}")
      if(target STREQUAL line)
        continue()  # an include without a folder: the file's own neighbours
      endif()
      list(FIND layers ${target} known)
      if(known EQUAL -1)
        continue()  # tallyra/ public headers and the like
      endif()
      list(FIND allowed_${layer} ${target} ok)
      if(ok EQUAL -1)
        file(RELATIVE_PATH rel ${ROOT} ${f})
        string(APPEND violations "\n  ${rel}: ${line}  (${layer} may not reach ${target})")
      endif()
    endforeach()
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "Includes against the layers:${violations}")
endif()
