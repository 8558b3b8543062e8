# The version of the programs and their packages has one source: the top entry of
# debian/changelog ("fbdash (0.2.0-1) unstable; ..."). A new version is a new entry there
# (dch -v 0.2.0-1, or an entry written by hand); nothing else names it.
#
# fbdash_version_from_changelog(LINE UPSTREAM NUMERIC ERROR): from the changelog's first
# line, UPSTREAM is the upstream version (no epoch, no Debian revision: "0.2.0~rc1" of
# "1:0.2.0~rc1-3"), NUMERIC its leading dotted numbers for project() ("0.2.0"), ERROR
# empty, or a message naming the line and what it should look like.
function(fbdash_version_from_changelog line upstream numeric error)
  set(${upstream} "" PARENT_SCOPE)
  set(${numeric} "" PARENT_SCOPE)
  if(NOT line MATCHES "^fbdash \\(([0-9]+:)?([0-9][A-Za-z0-9.+~-]*)-([A-Za-z0-9.+~]+)\\) ")
    set(${error}
        "debian/changelog: the top line '${line}' is not an entry 'fbdash (UPSTREAM-REVISION) unstable; urgency=medium' (add one with dch -v 0.2.0-1)"
        PARENT_SCOPE)
    return()
  endif()
  set(_up "${CMAKE_MATCH_2}")
  string(REGEX MATCH "^[0-9]+(\\.[0-9]+)*" _num "${_up}")
  set(${upstream} "${_up}" PARENT_SCOPE)
  set(${numeric} "${_num}" PARENT_SCOPE)
  set(${error} "" PARENT_SCOPE)
endfunction()
