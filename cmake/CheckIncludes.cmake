# cmake -DTABLE=<components.cmake> -P CheckIncludes.cmake
#
# Fails when a file of a component includes, with quotes, a project file that belongs to a
# component it does not depend on, or one that is in no component's source list. A quoted
# include is looked up in the including file's folder, then in the component's include
# folders, then in the project roots; one found nowhere (a system or generated header) is
# not the check's business.
cmake_minimum_required(VERSION 3.25)
include(${TABLE})

foreach(c IN LISTS FBDASH_COMPONENTS)
  foreach(f IN LISTS FBDASH_FILES_${c})
    string(MAKE_C_IDENTIFIER "${f}" key)
    set(owner_${key} ${c})
  endforeach()
endforeach()

set(errors "")
foreach(c IN LISTS FBDASH_COMPONENTS)
  foreach(f IN LISTS FBDASH_FILES_${c})
    if(NOT f MATCHES "\\.(h|cpp)$")
      continue()
    endif()
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    get_filename_component(here "${f}" DIRECTORY)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" inc "${line}")
      set(found "")
      foreach(dir IN LISTS here FBDASH_DIRS_${c} FBDASH_ROOTS)
        if(EXISTS "${dir}/${inc}")
          get_filename_component(found "${dir}/${inc}" ABSOLUTE)
          break()
        endif()
      endforeach()
      if(found STREQUAL "")
        continue()
      endif()
      string(MAKE_C_IDENTIFIER "${found}" key)
      set(owner "${owner_${key}}")
      if(owner STREQUAL "")
        file(RELATIVE_PATH shown "${FBDASH_TOP}" "${f}")
        string(APPEND errors "${shown}: includes \"${inc}\", which is in no component's source list\n")
      elseif(NOT owner IN_LIST FBDASH_ALLOWED_${c})
        string(REPLACE ";" ", " allowed "${FBDASH_ALLOWED_${c}}")
        file(RELATIVE_PATH shown "${FBDASH_TOP}" "${f}")
        string(APPEND errors "${shown}: includes \"${inc}\" of ${owner}, which ${c} does not depend on (it may include ${allowed})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(NOT errors STREQUAL "")
  # NOTICE prints the lines as they are, one a line, for editors to jump to.
  message(NOTICE "${errors}")
  message(FATAL_ERROR "forbidden #include lines (above); the components and what they depend on are declared in the CMakeLists.txt files")
endif()
