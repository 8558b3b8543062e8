# cmake --install of the build tree into a fresh prefix: the programs, their systemd units,
# their man pages with the version filled in, and the fonts' licences.
#   cmake -DBUILD=<build dir> -DPREFIX=<empty dir> -DVERSION=<version> -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}): ${err}")
endif()
foreach(f bin/glancer bin/salutor share/man/man1/glancer.1 share/man/man1/salutor.1
          lib/systemd/system/glancer.service lib/systemd/system/salutor.service
          share/doc/fbdash/fonts/IBMPlexMono-OFL.txt share/doc/fbdash/fonts/SourceCodePro-OFL.txt)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
foreach(page glancer salutor)
  file(READ "${PREFIX}/share/man/man1/${page}.1" text)
  string(FIND "${text}" "\"fbdash ${VERSION}\"" at)
  string(FIND "${text}" "@" placeholder)
  if(at EQUAL -1 OR NOT placeholder EQUAL -1)
    message(FATAL_ERROR "${page}.1: the version is not filled in")
  endif()
  foreach(section OPTIONS ENVIRONMENT "EXIT STATUS" FILES)
    string(FIND "${text}" ".SH ${section}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${page}.1: no ${section} section")
    endif()
  endforeach()
endforeach()
message(STATUS "installed")
