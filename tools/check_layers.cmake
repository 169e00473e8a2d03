# Refuses an include that goes sideways or up the layers, in every folder of sources and in every
# spelling: "dir/file", <dir/file>, a path relative to the including file ("../x/file"), with
# blanks after the hash, #include_next and #import. An include is resolved to the file it names
# (beside the including file first, then under the folders the build puts on the include path);
# the unit that holds that file must be one the including file's unit may use. An include that
# names no file of the tree (a system or package header) is not the check's business. A computed
# include (#include MACRO) cannot be checked and is refused.
#
#   unit          folder              may include (beside the public headers, include/tallyra)
#   platform      src/platform        itself
#   sqlite        src/sqlite          itself
#   jet           src/jet             itself
#   frame         src/frame           sqlite, jet, itself
#   <subsystem>   src/<subsystem>     frame, itself (users, reports, organisation, templates, consolidation)
#   component     src/component.cpp   frame, every subsystem
#   host          host                sqlite, itself
#   workbook      workbook            itself
#   shared        tools/shared        itself
#   cli           tools/tallyra       shared, sqlite, jet, itself
#   python        python/src          shared, itself
#   support       tests/support       frame, jet, itself
#   tests, bench, fuzz                support, the libraries' headers (not the programs' own: cli,
#                                     python; not the platform's private files), themselves
#
# Run: cmake -DROOT=<repo> -P check_layers.cmake
set(subsystems users reports organisation templates consolidation)
set(libraries sqlite jet frame ${subsystems} host workbook shared)

# Unit of each folder, the more specific first.
set(unit_folders
  include/tallyra public
  src/platform platform
  src/sqlite sqlite
  src/jet jet
  src/frame frame
  src/users users
  src/reports reports
  src/organisation organisation
  src/templates templates
  src/consolidation consolidation
  src/component.cpp component
  host host
  workbook workbook
  tools/shared shared
  tools/tallyra cli
  python/src python
  tests/support support
  tests tests
  bench bench
  fuzz fuzz)

set(allowed_public public)
set(allowed_platform public platform)
set(allowed_sqlite public sqlite)
set(allowed_jet public jet)
set(allowed_frame public sqlite jet frame)
foreach(s IN LISTS subsystems)
  set(allowed_${s} public frame ${s})
endforeach()
set(allowed_component public frame ${subsystems})
set(allowed_host public sqlite host)
set(allowed_workbook public workbook)
set(allowed_shared public shared)
set(allowed_cli public shared sqlite jet cli)
set(allowed_python public shared python)
set(allowed_support public frame jet support)
foreach(u tests bench fuzz)
  set(allowed_${u} public support ${libraries} ${u})
endforeach()

# The folders the build puts on the include path, as an include names files under them, and the
# tree's own root (an include spelled from it, "host/filter.hpp").
set(search_roots include src tools tests bench fuzz host workbook python/src .)

function(unit_of path out)
  file(RELATIVE_PATH rel ${ROOT} ${path})
  set(result "")
  list(LENGTH unit_folders n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET unit_folders ${i} folder)
    list(GET unit_folders ${j} unit)
    if(rel STREQUAL folder OR rel MATCHES "^${folder}/")
      set(result ${unit})
      break()
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

set(violations "")
set(globs "")
foreach(folder include src host workbook tools python/src tests bench fuzz)
  foreach(ext cpp hpp h cc c)
    list(APPEND globs ${ROOT}/${folder}/*.${ext})
  endforeach()
endforeach()
file(GLOB_RECURSE files ${globs})
foreach(f IN LISTS files)
  unit_of(${f} unit)
  if(unit STREQUAL "")
    continue()  # a file of no unit (a generated or stray file)
  endif()
  file(RELATIVE_PATH rel ${ROOT} ${f})
  get_filename_component(dir ${f} DIRECTORY)
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*(include|include_next|import)([ \t\"<]|$)")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*(include|include_next|import)[ \t]*\"([^\"]+)\"")
      set(name ${CMAKE_MATCH_2})
      set(quoted TRUE)
    elseif(line MATCHES "^[ \t]*#[ \t]*(include|include_next|import)[ \t]*<([^>]+)>")
      set(name ${CMAKE_MATCH_2})
      set(quoted FALSE)
    else()
      string(APPEND violations "\n  ${rel}: ${line}  (a computed include cannot be checked)")
      continue()
    endif()
    set(target "")
    if(quoted AND EXISTS ${dir}/${name} AND NOT IS_DIRECTORY ${dir}/${name})
      set(target ${dir}/${name})
    else()
      foreach(root IN LISTS search_roots)
        set(candidate ${ROOT}/${root}/${name})
        if(EXISTS ${candidate} AND NOT IS_DIRECTORY ${candidate})
          set(target ${candidate})
          break()
        endif()
      endforeach()
    endif()
    if(target STREQUAL "")
      continue()  # a system or package header
    endif()
    cmake_path(NORMAL_PATH target)
    string(FIND "${target}" "${ROOT}/" at)
    if(NOT at EQUAL 0)
      continue()  # a relative include that leaves the tree
    endif()
    unit_of(${target} to)
    if(to STREQUAL "")
      string(APPEND violations "\n  ${rel}: ${line}  (names a file outside every unit)")
      continue()
    endif()
    list(FIND allowed_${unit} ${to} ok)
    if(ok EQUAL -1)
      string(APPEND violations "\n  ${rel}: ${line}  (${unit} may not reach ${to})")
    endif()
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "Includes against the layers:${violations}")
endif()
