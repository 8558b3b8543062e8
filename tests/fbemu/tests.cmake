# The emulated framebuffer, tested by preloading it into fb_probe, a small program that
# uses a framebuffer device the way the dashboards do. The tests are a binary of their own:
# they need the emulator's own library and the tools' paths.
add_executable(fb_probe ${CMAKE_CURRENT_LIST_DIR}/fb_probe.cpp)
target_include_directories(fb_probe PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(fb_probe PRIVATE Threads::Threads)
fbdash_options(fb_probe)

add_executable(fbemu_tests
  ${CMAKE_CURRENT_LIST_DIR}/config_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/emulator_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/png_tool_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process.cpp)
target_include_directories(fbemu_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(fbemu_tests PRIVATE fbemu_image GTest::gtest GTest::gtest_main)
target_compile_definitions(fbemu_tests PRIVATE
  FBEMU_LIBRARY="$<TARGET_FILE:fbemu>"
  FB_PROBE="$<TARGET_FILE:fb_probe>"
  FBEMU_PNG_TOOL="$<TARGET_FILE:fbemu-png>")
add_dependencies(fbemu_tests fbemu fb_probe fbemu-png)
fbdash_test_options(fbemu_tests)
gtest_discover_tests(fbemu_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS fbemu)
