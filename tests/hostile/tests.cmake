# Whole-program tests on hostile machines (tests/hostile/hostile.sh).
foreach(case no_commands commands_missing uptime_10000_bytes uptime_invalid_utf8
             uptime_fails_silently uptime_fails_loudly uptime_hangs hostname_64 lsb_description
             display_1x1 display_one_cell display_320x240 display_8k display_16bpp display_24bpp
             short_memory signal_storm_startup signal_storm_stop)
  add_test(NAME hostile.${case}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/hostile.sh ${CMAKE_BINARY_DIR} ${case})
  set_tests_properties(hostile.${case} PROPERTIES LABELS hostile TIMEOUT 120 SKIP_RETURN_CODE 77)
endforeach()

# A library the lifecycle tests preload to make signalfd, eventfd or thread creation fail.
# Never instrumented, like the emulator: it is preloaded into the commands the program
# starts too.
add_library(fbdash_fault SHARED ${CMAKE_CURRENT_LIST_DIR}/fault_shim.cpp)
target_link_libraries(fbdash_fault PRIVATE ${CMAKE_DL_LIBS})
fbdash_preload_options(fbdash_fault)

# The programs' start and end under hostile processes (tests/hostile/lifecycle.sh); one
# name per case of its table.
foreach(case sighup sigquit death_xfsz death_alrm death_usr1 death_usr2 death_rtmax
             sigpipe_stdout sigchld_ignored std_closed stdout_full stderr_full signalfd_fails
             eventfd_fails
             thread_fails_signals thread_fails_frames)
  add_test(NAME hostile.lifecycle.${case}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/lifecycle.sh ${CMAKE_BINARY_DIR}
                   $<TARGET_FILE:fbdash_fault> ${case})
  set_tests_properties(hostile.lifecycle.${case} PROPERTIES LABELS hostile TIMEOUT 60)
endforeach()

# What must never hang nor leave the console behind (tests/hostile/hardening.sh).
foreach(case command_closes_output grandchild_escapes identification_hangs huge_device
             dead_mount)
  add_test(NAME hostile.hardening.${case}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/hardening.sh ${CMAKE_BINARY_DIR} ${case})
  set_tests_properties(hostile.hardening.${case} PROPERTIES LABELS hostile TIMEOUT 120
                                                            SKIP_RETURN_CODE 77)
endforeach()
