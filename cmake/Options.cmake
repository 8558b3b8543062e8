# Warnings stop the project's own builds (scripts/build.sh, CI) but not a user's or a
# packager's: a newer compiler's new warning should not break a release build.
option(FBDASH_WERROR "Treat compiler warnings as errors" OFF)

# One set of compile options for every target of the project.
function(fbdash_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
  if(FBDASH_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # Instrumented builds compile at -O1 with line tables only (later options win): the
  # reports need files and lines, not variables, and -O2 with full debug information takes
  # two to three times as long for each instrumented file.
  if(FBDASH_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE -O1 -g1 -fsanitize=address,undefined
                                             -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  elseif(FBDASH_SANITIZE STREQUAL "thread")
    target_compile_options(${target} PRIVATE -O1 -g1 -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  elseif(NOT FBDASH_SANITIZE STREQUAL "")
    message(FATAL_ERROR "FBDASH_SANITIZE must be empty, address or thread")
  endif()
endfunction()

# The test programs' own code: the options above, then a lower optimisation (later options
# win). The code under test keeps the build's. Outside the instrumented builds the tests
# compile at -O1 with line tables: a test file at -O2 with full debug information takes
# almost twice as long and runs no faster to speak of. In the instrumented builds at -O0:
# about 40 % less compile time for each test file, for a few seconds more of the tests that
# turn whole screens in the test itself. CI compiles the tests for four builds.
function(fbdash_test_options target)
  fbdash_options(${target})
  if(FBDASH_SANITIZE STREQUAL "")
    target_compile_options(${target} PRIVATE -O1 -g1)
  else()
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# A library preloaded into the programs (and so into every command they start: sh, uname,
# uptime): the options above without a sanitizer, whose runtime pulled in by a preloaded
# library would abort those commands.
function(fbdash_preload_options target)
  fbdash_options(${target})
  foreach(prop COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(_opts ${target} ${prop})
    if(_opts)
      list(FILTER _opts EXCLUDE REGEX "sanitize")
      set_target_properties(${target} PROPERTIES ${prop} "${_opts}")
    endif()
  endforeach()
endfunction()
