# Whole-program tests: the real glancer and salutor under the emulated framebuffer.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " _emulator)
endif()
# Whether this machine has a real filesystem for glancer to show (lib.sh asks it).
add_executable(machine_filesystem ${CMAKE_CURRENT_LIST_DIR}/machine_filesystem.cpp)
target_link_libraries(machine_filesystem PRIVATE glancer_lib)
fbdash_options(machine_filesystem)
foreach(case glancer_sigterm glancer_sigint glancer_second_signal glancer_signal_at_startup
             glancer_picture salutor_run no_framebuffer small_rgb565)
  add_test(NAME e2e.${case}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e.sh ${CMAKE_BINARY_DIR} ${case})
  set_tests_properties(e2e.${case} PROPERTIES LABELS e2e TIMEOUT 60)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set_tests_properties(e2e.${case} PROPERTIES ENVIRONMENT "FBDASH_EMULATOR=${_emulator}")
  endif()
endforeach()
# The font size each program chooses for the display's size.
foreach(case sizes_small sizes_unchanged sizes_large_tiny_turned)
  add_test(NAME e2e.${case} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sizes.sh ${CMAKE_BINARY_DIR} ${case})
  set_tests_properties(e2e.${case} PROPERTIES LABELS e2e TIMEOUT 90)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set_tests_properties(e2e.${case} PROPERTIES ENVIRONMENT "FBDASH_EMULATOR=${_emulator}")
  endif()
endforeach()
# The command line: help and version, wrong command lines, the device chosen, the reasons
# a device fails, the font size.
foreach(case help_version usage_errors device_choice open_failures font_size)
  add_test(NAME e2e.options.${case}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/options.sh ${CMAKE_BINARY_DIR} ${case})
  set_tests_properties(e2e.options.${case} PROPERTIES LABELS e2e TIMEOUT 90)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set_tests_properties(e2e.options.${case} PROPERTIES ENVIRONMENT "FBDASH_EMULATOR=${_emulator}")
  endif()
endforeach()
