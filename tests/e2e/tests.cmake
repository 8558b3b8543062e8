# Whole-program tests: the real glancer and salutor under the emulated framebuffer.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " _emulator)
endif()
# The statvfs fixture of the large-filesystem case (never instrumented: it is preloaded
# into the commands the program starts too).
add_library(fbdash_statvfs_fixture SHARED ${CMAKE_CURRENT_LIST_DIR}/statvfs_fixture.cpp)
fbdash_preload_options(fbdash_statvfs_fixture)
# Whether this machine has a real filesystem for glancer to show (lib.sh asks it).
add_executable(machine_filesystem ${CMAKE_CURRENT_LIST_DIR}/machine_filesystem.cpp)
target_link_libraries(machine_filesystem PRIVATE glancer_lib)
fbdash_options(machine_filesystem)
foreach(case glancer_sigterm glancer_sigint glancer_second_signal glancer_signal_at_startup
             glancer_picture salutor_run no_framebuffer small_rgb565 large_filesystem
             two_framebuffers)
  add_test(NAME e2e.${case}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e.sh ${CMAKE_BINARY_DIR} ${case})
  set_tests_properties(e2e.${case} PROPERTIES LABELS e2e TIMEOUT 60)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set_tests_properties(e2e.${case} PROPERTIES ENVIRONMENT "FBDASH_EMULATOR=${_emulator}")
  endif()
endforeach()
# The font size each program chooses for the display's size.
foreach(case sizes_small sizes_unchanged sizes_large_tiny_turned sizes_compact)
  add_test(NAME e2e.${case} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sizes.sh ${CMAKE_BINARY_DIR} ${case})
  set_tests_properties(e2e.${case} PROPERTIES LABELS e2e TIMEOUT 90)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set_tests_properties(e2e.${case} PROPERTIES ENVIRONMENT "FBDASH_EMULATOR=${_emulator}")
  endif()
endforeach()
# The command line: help and version, wrong command lines, the device chosen, the reasons
# a device fails, a device that is no display, values that would forge log lines, the font
# size.
foreach(case help_version usage_errors device_choice open_failures device_kind forged_lines
             font_size)
  add_test(NAME e2e.options.${case}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/options.sh ${CMAKE_BINARY_DIR} ${case})
  set_tests_properties(e2e.options.${case} PROPERTIES LABELS e2e TIMEOUT 90)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set_tests_properties(e2e.options.${case} PROPERTIES ENVIRONMENT "FBDASH_EMULATOR=${_emulator}")
  endif()
endforeach()
# scripts/run-glancer.sh's command line and messages, with the test build's programs (run
# as they are, so not those of a cross build).
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME e2e.run_glancer
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run-glancer-test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(e2e.run_glancer PROPERTIES LABELS e2e TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()
# fbpreview's usage and wrong command lines.
if(TARGET fbpreview)
  add_test(NAME e2e.fbpreview_usage
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/fbpreview-usage.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(e2e.fbpreview_usage PROPERTIES LABELS e2e TIMEOUT 30)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set_tests_properties(e2e.fbpreview_usage PROPERTIES ENVIRONMENT "FBDASH_EMULATOR=${_emulator}")
  endif()
endif()
# The framebuffer formats beyond true colour: 1-bit, 8-bit pseudo colour, greyscale.
foreach(case formats_mono formats_pseudocolour formats_grey)
  add_test(NAME e2e.${case} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/formats.sh ${CMAKE_BINARY_DIR} ${case})
  set_tests_properties(e2e.${case} PROPERTIES LABELS e2e TIMEOUT 90)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set_tests_properties(e2e.${case} PROPERTIES ENVIRONMENT "FBDASH_EMULATOR=${_emulator}")
  endif()
endforeach()
