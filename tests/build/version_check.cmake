# The version parser of cmake/Version.cmake on changelog top lines: what it takes and what
# it refuses.
#   cmake -P version_check.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Version.cmake)
# line (without the ";", a list separator here) | upstream | numeric ("-": refused)
set(cases
    "fbdash (0.1.0-1) unstable urgency|0.1.0|0.1.0"
    "fbdash (0.2.0-3) bookworm urgency|0.2.0|0.2.0"
    "fbdash (1:0.2.0~rc1-2) unstable urgency|0.2.0~rc1|0.2.0"
    "fbdash (0.2.0+git20270101-1) unstable urgency|0.2.0+git20270101|0.2.0"
    "fbdash (2.0-1-1) unstable urgency|2.0-1|2.0"
    "fbdash (0.2.0) unstable urgency|-|-"
    "other (0.2.0-1) unstable urgency|-|-")
set(failed 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 line)
  list(GET fields 1 want_up)
  list(GET fields 2 want_num)
  fbdash_version_from_changelog("${line}" up num err)
  if(want_up STREQUAL "-")
    if(err STREQUAL "" OR NOT err MATCHES "dch -v")
      message(SEND_ERROR "'${line}': taken as '${up}', want a refusal saying how to fix it")
      set(failed 1)
    endif()
  elseif(NOT err STREQUAL "" OR NOT up STREQUAL want_up OR NOT num STREQUAL want_num)
    message(SEND_ERROR "'${line}': got '${up}' '${num}' '${err}', want '${want_up}' '${want_num}'")
    set(failed 1)
  endif()
endforeach()
if(NOT failed)
  message(STATUS "all cases as wanted")
endif()
