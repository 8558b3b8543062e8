# Programs on a real kernel framebuffer: Debian's kernel under QEMU (tests/vm/run-vm.sh).
# Label vm; skipped (status 77) where QEMU, the kernel or busybox is missing.
#
#   fbdash_vm_test(NAME PROGRAM <path>
#                  DRIVER <bochs|bochs-display|cirrus|cirrusfb|vesa|bochs-drm|virtio|virtio2|vfb|none>
#                  [MODE WxHxD] [SECONDS n] [CONSOLE_ON] [SCENARIO switch|away-stop|...]
#                  [ARCH aarch64|arm] [DEB <package.deb>] [APPEND <kernel arguments>]
#                  [ARGS <the program's arguments, split at spaces>]
#                  [CHECKS <check-run.sh options>...])
# DEB runs the program of that package instead of PROGRAM.
set(FBDASH_VM_DIR ${CMAKE_CURRENT_LIST_DIR})
# A cross build's programs reach a VM through their packages, from a native build (below).
if(CMAKE_CROSSCOMPILING)
  return()
endif()

# Reports a virtual terminal's modes inside the guest, for the scenarios.
add_executable(vt_state ${CMAKE_CURRENT_LIST_DIR}/vt_state.cpp)
fbdash_options(vt_state)
# Sets a framebuffer's mode inside the guest, as another program would.
add_executable(fb_mode ${CMAKE_CURRENT_LIST_DIR}/fb_mode.cpp)
fbdash_options(fb_mode)
# Counts what a flood of display uevents comes to through the programs' event source.
add_executable(event_count ${CMAKE_CURRENT_LIST_DIR}/event_count.cpp)
fbdash_options(event_count)
target_link_libraries(event_count PRIVATE fbdash_display)
# vt_state for the armhf guests, with the armhf cross compiler where there is one (static:
# nothing else to copy into the guest).
find_program(FBDASH_ARMHF_CXX arm-linux-gnueabihf-g++)
if(FBDASH_ARMHF_CXX)
  set(FBDASH_VT_STATE_ARMHF ${CMAKE_BINARY_DIR}/tests/armhf/vt_state)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests/armhf)
  add_custom_command(OUTPUT ${FBDASH_VT_STATE_ARMHF}
    COMMAND ${FBDASH_ARMHF_CXX} -std=c++20 -O2 -Wall -Wextra -Werror -static
            -o ${FBDASH_VT_STATE_ARMHF} ${CMAKE_CURRENT_LIST_DIR}/vt_state.cpp
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/vt_state.cpp)
  add_custom_target(vt_state_armhf ALL DEPENDS ${FBDASH_VT_STATE_ARMHF})
endif()

function(fbdash_vm_test name)
  cmake_parse_arguments(VM "CONSOLE_ON" "PROGRAM;DRIVER;MODE;SECONDS;SCENARIO;ARCH;DEB;APPEND;ARGS"
                        "CHECKS" ${ARGN})
  if(NOT VM_SECONDS)
    set(VM_SECONDS 3)
  endif()
  set(mode_args)
  if(VM_MODE)
    set(mode_args --mode ${VM_MODE})
  endif()
  if(VM_CONSOLE_ON)
    list(APPEND mode_args --console-on)
  endif()
  if(VM_SCENARIO AND VM_ARCH STREQUAL "arm")
    list(APPEND mode_args --scenario ${VM_SCENARIO} --helper ${FBDASH_VT_STATE_ARMHF})
  elseif(VM_SCENARIO)
    list(APPEND mode_args --scenario ${VM_SCENARIO} --helper $<TARGET_FILE:vt_state>
         --helper $<TARGET_FILE:fb_mode>)
    if(VM_SCENARIO STREQUAL "storm")
      list(APPEND mode_args --helper $<TARGET_FILE:event_count>)
    endif()
  endif()
  if(VM_DRIVER STREQUAL "vfb" AND NOT VM_SCENARIO)
    list(APPEND mode_args --helper $<TARGET_FILE:fb_mode>)
  endif()
  if(VM_ARCH)
    list(APPEND mode_args --arch ${VM_ARCH})
  endif()
  if(VM_APPEND)
    list(APPEND mode_args --append ${VM_APPEND})
  endif()
  if(VM_ARGS)
    list(APPEND mode_args --args ${VM_ARGS})
  endif()
  if(VM_DEB)
    set(program_args --deb ${VM_DEB})
  else()
    set(program_args --program ${VM_PROGRAM})
  endif()
  add_test(NAME vm.${name}
           COMMAND bash ${FBDASH_VM_DIR}/vm-test.sh ${program_args} --driver ${VM_DRIVER}
                   ${mode_args} --seconds ${VM_SECONDS} --out ${CMAKE_BINARY_DIR}/vm/${name}
                   --cache ${CMAKE_BINARY_DIR}/vm-cache
                   -- --png-tool $<TARGET_FILE:fbemu-png> ${VM_CHECKS})
  # A run takes about 10 s; the limit leaves room for a slow machine, a cold cache and the
  # second run after a guest that did not start the program (within 120 s each).
  set_tests_properties(vm.${name} PROPERTIES LABELS vm TIMEOUT 480 SKIP_RETURN_CODE 77)
endfunction()

# The screen checks that find fb_probe's test pattern, exactly, on a w × h screen.
function(fbdash_probe_pattern_checks out w h)
  math(EXPR frame "2 * ${w} + 2 * ${h} - 4")
  math(EXPR right "${w} - 33")
  math(EXPR bottom "${h} - 33")
  math(EXPR mx "${w} / 2 - 32")
  math(EXPR my "${h} / 2 - 32")
  math(EXPR last_x "${w} - 1")
  math(EXPR last_y "${h} - 1")
  set(checks
      --png "size = ${w} ${h}" --png "colours = 7" --png "count ffffff = ${frame}"
      --png "pixel 0 0 = ffffff" --png "pixel ${last_x} ${last_y} = ffffff"
      --png "bbox = 0 0 ${w} ${h}")
  foreach(sq "ff0000 1 1" "00ff00 ${right} 1" "0000ff 1 ${bottom}" "ffff00 ${right} ${bottom}")
    string(REPLACE " " ";" fields "${sq}")
    list(GET fields 0 colour)
    list(GET fields 1 x)
    list(GET fields 2 y)
    list(APPEND checks --png "count ${colour} = 1024" --png "count ${colour} ${x} ${y} 32 32 = 1024")
  endforeach()
  list(APPEND checks --png "count ff00ff = 4096" --png "count ff00ff ${mx} ${my} 64 64 = 4096")
  set(${out} ${checks} PARENT_SCOPE)
endfunction()

set(_probe_log --log "Starting fb_probe..." --log "Received shutdown signal"
               --log "fb_probe exited cleanly" --log-exact)

fbdash_probe_pattern_checks(_p1920 1920 1080)
fbdash_vm_test(probe_bochs_1920x1080x32 PROGRAM $<TARGET_FILE:fb_probe> DRIVER bochs
  MODE 1920x1080x32 CHECKS --status 0 ${_probe_log} ${_p1920}
  --stdout-match "^Display: 1920x1080 pixels, depth 32, line 7680,")

fbdash_probe_pattern_checks(_p1024 1024 768)
fbdash_vm_test(probe_cirrus_1024x768x16 PROGRAM $<TARGET_FILE:fb_probe> DRIVER cirrus
  MODE 1024x768x16 CHECKS --status 0 ${_probe_log} ${_p1024}
  --stdout-match "^Display: 1024x768 pixels, depth 16, line 2048, .* red 11/5, green 5/6, blue 0/5")

# vesafb, set up by the BIOS during the compressed kernel's boot, declares an alpha field.
fbdash_vm_test(probe_vesa_1024x768x32 PROGRAM $<TARGET_FILE:fb_probe> DRIVER vesa
  MODE 1024x768x32 CHECKS --status 0 ${_probe_log} ${_p1024}
  --stdout-match "^Display: 1024x768 pixels, depth 32, .* transp 24/8$")

fbdash_vm_test(probe_no_driver PROGRAM $<TARGET_FILE:fb_probe> DRIVER none
  CHECKS --status 1 --log "Failed to open framebuffer: no framebuffer device found" --log-exact)

# fbpreview on a DRM device: what the device reports, and its sample frame (white text on
# black, colour swatches at the right) until SIGTERM, which restores the CRTC. It is given a
# minute: its own 5 s could end before a loaded guest has looked at the screen.
if(TARGET fbpreview)
  fbdash_vm_test(fbpreview_virtio_1280x800 PROGRAM $<TARGET_FILE:fbpreview> DRIVER virtio
    MODE 1280x800x32 ARGS "/dev/dri/card0 60" CHECKS --status 0
    --stdout-match "^/dev/dri/card0: connector Virtual-1 .* mode 1280x800@[0-9]+ \\(preferred\\).* dumb buffers XR24 with 5120-byte lines"
    --png "size = 1280 800" --png "count ff0000 > 1000" --png "count ffffff > 1000"
    --png "colours 0 783 1280 17 = 1")
  # The screen's lock on sysfs directories (kernfs), taken by an unprivileged user too.
  fbdash_vm_test(fbpreview_screen_lock PROGRAM $<TARGET_FILE:fbpreview> DRIVER bochs
    MODE 1024x768x32 SECONDS 0 SCENARIO screen-lock CHECKS --status 0
    --stdout-match "^/dev/dri/card0: connector Virtual-1 ")
  # Both outputs of a virtio-gpu card, Virtual-2 forced on (no EDID: its largest mode,
  # 5120 x 2160, first), each with its own CRTC and buffer, sharing the card: a line and the
  # sample frame on each head (QEMU's screendumps of heads 0 and 1).
  fbdash_vm_test(fbpreview_virtio_two_heads PROGRAM $<TARGET_FILE:fbpreview> DRIVER virtio2
    MODE 1024x768x32 SECONDS 2 SCENARIO heads ARGS "--every-connector /dev/dri/card0 60"
    CHECKS --status 0
    --stdout-match "^/dev/dri/card0: connector Virtual-1 .*, CRTC ([0-9]+) in mode 1024x768@[0-9]+ \\(preferred\\)"
    --stdout-match "^/dev/dri/card0: connector Virtual-2 .*, CRTC ([0-9]+) in mode 5120x2160@[0-9]+"
    --png "size = 1024 768" --png "count ff0000 > 1000" --png "count ffffff > 1000"
    --png-file head1 --png "size = 5120 2160" --png "count ff0000 > 1000"
    --png "count ffffff > 1000")
endif()

# The programs themselves, once they are built. Their whole log: the line naming the device
# (exactly DRAWING when given), the start, the stop.
function(fbdash_vm_program_log out prog)
  if(ARGC GREATER 2)
    set(drawing --log "${ARGV2}")
  else()
    set(drawing --log-re
        "^Drawing on /dev/(fb0: [0-9]+x[0-9]+, [0-9]+ bits per pixel|dri/card0, connector [^ ]+: [0-9]+x[0-9]+)$")
  endif()
  set(${out} ${drawing} --log "Starting ${prog}..." --log "Press Ctrl+C to exit"
             --log "Received shutdown signal" --log "Stopping the dashboard..."
             --log "${prog} exited cleanly" --log-exact PARENT_SCOPE)
endfunction()

if(TARGET glancer)
  fbdash_vm_program_log(_glancer_log glancer)
  # Drawn: the header's text on the first row, green meters, anti-aliased text, the rule on
  # the third row in Gray30 (77, 77, 77; 5-6-5 gives it back as 74, 77, 74); the columns
  # and rows that the character grid does not cover stay black.
  fbdash_vm_test(glancer_bochs_1920x1080x32 PROGRAM $<TARGET_FILE:glancer> DRIVER bochs
    MODE 1920x1080x32 CHECKS --status 0 ${_glancer_log}
    --stdout-line "Display: 1920x1080 pixels, Grid: 147x40 chars"
    --png "size = 1920 1080" --png "bbox 000000 0 0 1920 27 != none"
    --png "count 00ff00 > 1000" --png "colours > 8" --png "colours 1911 0 9 1080 = 1"
    --png "count 4d4d4d 0 67 1911 14 >= 1800")
  # A television's 3840x2160: three times the size (70 points), the frame from the left
  # edge to the right one and down to the last rows.
  fbdash_vm_test(glancer_bochs_3840x2160x32 PROGRAM $<TARGET_FILE:glancer> DRIVER bochs
    MODE 3840x2160x32 CHECKS --status 0 ${_glancer_log}
    --stdout-line "Display: 3840x2160 pixels, Grid: 93x29 chars"
    --png "size = 3840 2160" --png "count 00ff00 > 1000" --png "colours 0 292 82 1460 > 1"
    --png "colours 3690 292 150 1460 > 1" --png "colours 0 1900 3840 260 > 1")
  # 16 bits at a size where 24 points fit.
  fbdash_vm_program_log(_glancer_log_cirrus glancer "Drawing on /dev/dri/card0, connector VGA-1: 1280x1024")
  fbdash_vm_test(glancer_cirrus_1280x1024x16 PROGRAM $<TARGET_FILE:glancer> DRIVER cirrus
    MODE 1280x1024x16 CHECKS --status 0 ${_glancer_log_cirrus}
    --stdout-line "Font size: 24, Char dimensions: 13x27 pixels"
    --stdout-line "Display: 1280x1024 pixels, Grid: 98x37 chars"
    --png "size = 1280 1024" --png "bbox 000000 0 0 1280 27 != none"
    --png "count 00ff00 > 1000" --png "colours > 8" --png "colours 1274 0 6 1024 = 1"
    --png "colours 0 999 1280 25 = 1" --png "count 4a4d4a 0 67 1274 14 >= 1200")
  # Packed 24 bits a pixel on the DRM driver's framebuffer emulation, named by --device (its
  # card on its own draws at 16 bits, its preferred depth).
  fbdash_vm_test(glancer_cirrus_800x600x24 PROGRAM $<TARGET_FILE:glancer> DRIVER cirrus
    MODE 800x600x24 ARGS "--device /dev/fb0" CHECKS --status 0
    --log "Drawing on /dev/fb0: 800x600, 24 bits per pixel" --log "glancer exited cleanly"
    --stdout-line "Font size: 15, Char dimensions: 8x18 pixels"
    --stdout-line "Display: 800x600 pixels, Grid: 100x33 chars"
    --png "size = 800 600" --png "bbox 000000 0 0 800 18 != none"
    --png "count 00ff00 > 1000" --png "colours > 8"
    --png "colours 0 594 800 6 = 1" --png "count 4d4d4d 0 45 800 8 >= 750")
  # The usual 7-inch panel of small boards.
  fbdash_vm_test(glancer_bochs_800x480x32 PROGRAM $<TARGET_FILE:glancer> DRIVER bochs
    MODE 800x480x32 CHECKS --status 0 ${_glancer_log}
    --stdout-line "Font size: 15, Char dimensions: 8x18 pixels"
    --stdout-line "Display: 800x480 pixels, Grid: 100x26 chars"
    --png "size = 800 480" --png "bbox 000000 0 0 800 18 != none"
    --png "count 00ff00 > 1000" --png "colours > 8"
    --png "colours 0 468 800 12 = 1" --png "count 4d4d4d 0 45 800 8 >= 750")
  fbdash_vm_test(glancer_bochs_320x240x32 PROGRAM $<TARGET_FILE:glancer> DRIVER bochs
    MODE 320x240x32 CHECKS --status 0 ${_glancer_log}
    --stdout-line "Font size: 8, Char dimensions: 4x11 pixels"
    --stdout-line "Display: 320x240 pixels, Grid: 80x21 chars"
    --png "size = 320 240" --png "bbox 000000 0 0 320 11 != none" --png "colours > 8"
    --png "count 00ff00 > 100" --png "colours 0 231 320 9 = 1")
  # The kernel console left on the screen, cursor blinking and messages arriving: the
  # program switches it to graphics mode, so nothing of it shows, and the margins that the
  # grid does not cover stay black (console text would reach them).
  fbdash_vm_test(glancer_console_on_1024x768x32 PROGRAM $<TARGET_FILE:glancer> DRIVER bochs
    MODE 1024x768x32 CONSOLE_ON CHECKS --status 0 ${_glancer_log}
    --stdout-line "Display: 1024x768 pixels, Grid: 93x33 chars"
    --png "count 00ff00 > 1000" --png "colours 1023 0 1 768 = 1"
    --png "colours 0 759 1024 9 = 1" --png "count 353535 0 57 1023 10 >= 950"
    --png "count ffffff 0 700 1023 56 = 0")
  # No framebuffer device, only DRM (fbdev emulation off): bochs-drm and virtio-gpu, each in
  # the preferred mode its device's EDID gives.
  fbdash_vm_test(glancer_bochs_drm_1920x1080 PROGRAM $<TARGET_FILE:glancer> DRIVER bochs-drm
    MODE 1920x1080x32 CHECKS --status 0 ${_glancer_log}
    --stdout-line "Display: 1920x1080 pixels, Grid: 147x40 chars"
    --png "size = 1920 1080" --png "bbox 000000 0 0 1920 27 != none"
    --png "count 00ff00 > 1000" --png "colours > 8" --png "colours 1911 0 9 1080 = 1"
    --png "count 4d4d4d 0 67 1911 14 >= 1800")
  fbdash_vm_program_log(_glancer_log_virtio glancer
                        "Drawing on /dev/dri/card0, connector Virtual-1: 1280x800")
  fbdash_vm_test(glancer_virtio_1280x800 PROGRAM $<TARGET_FILE:glancer> DRIVER virtio
    MODE 1280x800x32 CHECKS --status 0 ${_glancer_log_virtio}
    --stdout-line "Display: 1280x800 pixels, Grid: 98x29 chars"
    --png "size = 1280 800" --png "bbox 000000 0 0 1280 27 != none"
    --png "count 00ff00 > 1000" --png "colours > 8" --png "colours 1274 0 6 800 = 1"
    --png "colours 0 783 1280 17 = 1" --png "count 4d4d4d 0 67 1274 14 >= 1200")
  # An upright panel on bochs's card, turned by --rotate 90: laid out as 1280 x 800 and drawn
  # as the DRM panel below is.
  fbdash_vm_test(glancer_bochs_800x1280x32_rotate_90 PROGRAM $<TARGET_FILE:glancer>
    DRIVER bochs MODE 800x1280x32 ARGS "--rotate 90"
    CHECKS --status 0
    --log "Drawing on /dev/dri/card0, connector Virtual-1: 800x1280"
    --log "Turning the picture by 90 degrees (--rotate)"
    --log "Starting glancer..." --log "Press Ctrl+C to exit" --log "Received shutdown signal"
    --log "Stopping the dashboard..." --log "glancer exited cleanly" --log-exact
    --stdout-line "Display: 1280x800 pixels, Grid: 98x29 chars"
    --png "size = 800 1280" --png "bbox 000000 773 0 27 1280 != none"
    --png "colours 0 1274 800 6 = 1" --png "colours 0 0 17 1280 = 1"
    --png "count 00ff00 > 1000" --png "count 4d4d4d 719 0 14 1274 >= 1200")
  # A portrait panel whose connector says it is mounted right side up (set on the kernel
  # command line): without --rotate the picture is turned by 90 degrees and laid out as
  # 1280 x 800. The header's first row runs down the right edge, the rule below it down
  # columns 719 to 732; what the grid does not cover (800 - 29 x 27 = 17 columns on the left,
  # 1280 - 98 x 13 = 6 rows at the bottom) stays black.
  fbdash_vm_test(glancer_bochs_drm_800x1280_panel_right_side_up PROGRAM $<TARGET_FILE:glancer>
    DRIVER bochs-drm MODE 800x1280x32
    APPEND "video=Virtual-1:800x1280,panel_orientation=right_side_up"
    CHECKS --status 0
    --log "Drawing on /dev/dri/card0, connector Virtual-1: 800x1280"
    --log "Turning the picture by 90 degrees (the panel's orientation)"
    --log "Starting glancer..." --log "Press Ctrl+C to exit" --log "Received shutdown signal"
    --log "Stopping the dashboard..." --log "glancer exited cleanly" --log-exact
    --stdout-line "Display: 1280x800 pixels, Grid: 98x29 chars"
    --png "size = 800 1280" --png "bbox 000000 773 0 27 1280 != none"
    --png "colours 0 1274 800 6 = 1" --png "colours 0 0 17 1280 = 1"
    --png "count 00ff00 > 1000" --png "count 4d4d4d 719 0 14 1274 >= 1200")
  fbdash_vm_test(glancer_no_driver PROGRAM $<TARGET_FILE:glancer> DRIVER none
    CHECKS --status 1 --log "Failed to open framebuffer: no framebuffer device found"
    --log-re "^No screen here yet: " --log-exact)
endif()

if(TARGET salutor)
  fbdash_vm_program_log(_salutor_log salutor)
  fbdash_vm_test(salutor_bochs_1024x768x32 PROGRAM $<TARGET_FILE:salutor> DRIVER bochs
    MODE 1024x768x32 CHECKS --status 0 ${_salutor_log}
    --stdout-line "Display: 1024x768 pixels, Grid: 78x32 chars"
    --png "size = 1024 768" --png "bbox 000000 0 0 1024 24 != none" --png "colours > 8"
    --png "colours 1014 0 10 768 = 1")
  fbdash_vm_test(salutor_bochs_drm_1920x1080 PROGRAM $<TARGET_FILE:salutor> DRIVER bochs-drm
    MODE 1920x1080x32 CHECKS --status 0 ${_salutor_log}
    --stdout-line "Display: 1920x1080 pixels, Grid: 147x45 chars"
    --png "size = 1920 1080" --png "bbox 000000 0 0 1920 24 != none" --png "colours > 8"
    --png "colours 1911 0 9 1080 = 1")
  fbdash_vm_test(salutor_virtio_1280x800 PROGRAM $<TARGET_FILE:salutor> DRIVER virtio
    MODE 1280x800x32 CHECKS --status 0 ${_salutor_log}
    --stdout-line "Display: 1280x800 pixels, Grid: 98x33 chars"
    --png "size = 1280 800" --png "bbox 000000 0 0 1280 24 != none" --png "colours > 8"
    --png "colours 1274 0 6 800 = 1" --png "colours 0 792 1280 8 = 1")
endif()

# Terminal switches with the kernel's framebuffer console on tty1 and tty2 (1024 x 768 at
# 32 bits, 8 x 16 console cells, so tty2's screenful of '#' covers every column). Away, the
# screen is tty2's: its light grey text and none of the dashboard's green meters or Gray30
# rule. Back, the dashboard is whole at once: the rule, and margins as black as the
# dashboard leaves them, although tty2's text reached them. salutor draws at 24 points
# (13 x 24 cells, 78 columns: the margin from x = 1014); glancer at 20 (11 x 23 cells, 93 x
# 33: the margins from x = 1023 and y = 759, its rule's two anti-aliased rows at y = 60).
set(_tty2_shown --png "count aaaaaa > 100000" --png "count 00ff00 = 0" --png "count 4d4d4d = 0")
set(_whole_salutor --png "colours 1014 0 10 768 = 1" --png "count 4d4d4d 0 48 1014 33 >= 950")
set(_whole_glancer --png "colours 1023 0 1 768 = 1" --png "count 000000 0 60 1023 2 = 0"
    --png "count 00ff00 > 1000" --png "colours 0 759 1024 9 = 1")
foreach(prog glancer salutor)
  if(NOT TARGET ${prog})
    continue()
  endif()
  fbdash_vm_program_log(_log ${prog})
  set(_whole ${_whole_${prog}})
  fbdash_vm_test(${prog}_switch PROGRAM $<TARGET_FILE:${prog}> DRIVER bochs MODE 1024x768x32
    SCENARIO switch CHECKS --status 0 ${_log}
    --png-file away ${_tty2_shown} --png-file back ${_whole} --png-file flips ${_whole})
  # Switched away while it starts, then stopped on tty2: tty1 is back in text mode with
  # its switches left to the kernel, and the user is still on tty2, whose text stays.
  fbdash_vm_test(${prog}_away_stop PROGRAM $<TARGET_FILE:${prog}> DRIVER bochs MODE 1024x768x32
    SECONDS 2 SCENARIO away-stop CHECKS --status 0 ${_log}
    --png-file startup-away ${_tty2_shown} --png-file startup-back ${_whole}
    --png-file stopped ${_tty2_shown} --vt-state "tty1 text auto active 2")
endforeach()

# The display's life, glancer on tty1 with the kernel console. The driver unbound and bound
# again: the loss logged, and the dashboard back on the new /dev/fb0 (which the driver sets
# up at 1024 x 768 or at its own default of 1280 x 800, whichever its probe finds first; the
# grid follows). A second instance is refused at once without touching tty1
# (init.sh checks it: status 1, one line naming the screen); the first is then SIGKILLed and
# a new one started, which gives tty1 back in text mode although it found it in graphics
# mode. A DRM card whose only connector is forced off at start: the program waits for a
# monitor, and draws once the connector is detected again 4 s later.
if(TARGET glancer)
  fbdash_vm_program_log(_log glancer)
  set(_whole_1280x800 --png "size = 1280 800" --png "count 00ff00 > 1000"
      --png "colours 1274 0 6 800 = 1" --png "colours 0 783 1280 17 = 1"
      --png "count 4d4d4d 0 67 1274 14 >= 1200")
  fbdash_vm_test(glancer_rebind PROGRAM $<TARGET_FILE:glancer> DRIVER bochs MODE 1024x768x32
    SECONDS 2 SCENARIO rebind ARGS "--device /dev/fb0" CHECKS --status 0 --log "Starting glancer..."
    --log "Display /dev/fb0 lost: ioctl FBIOGET_VSCREENINFO: No such device"
    --log "Received shutdown signal" --log "glancer exited cleanly"
    --png-file back --png "count 00ff00 > 1000" --png "colours > 8"
    --vt-state "tty1 text auto active 1")
  # Without fbdev emulation the card comes back as another node (card1): the dashboard
  # follows it there.
  fbdash_vm_test(glancer_rebind_drm PROGRAM $<TARGET_FILE:glancer> DRIVER bochs-drm
    MODE 1024x768x32 SECONDS 2 SCENARIO rebind CHECKS --status 0 --log "Starting glancer..."
    --log "Display /dev/dri/card0 Virtual-1 lost: DRM device /dev/dri/card0: getting CRTC 35: No such device"
    --log "Received shutdown signal" --log "glancer exited cleanly"
    --png-file back --png "size = 1024 768" --png "count 00ff00 > 1000" --png "colours > 8"
    --png "colours 1023 0 1 768 = 1" --vt-state "tty1 text auto active 1")
  fbdash_vm_test(glancer_instances PROGRAM $<TARGET_FILE:glancer> DRIVER bochs
    MODE 1024x768x32 SECONDS 2 SCENARIO instances CHECKS --status 0 ${_log} ${_whole_glancer}
    --vt-state "tty1 text auto active 1")
  # cirrusfb at 8 bits a pixel, pseudo colour: the colour map the program sets is the card's
  # palette, so the screendump shows the whole dashboard in its colours: the frame whole in
  # its grey, the three meters 400 pixels from column 40, green fills, the host's name cyan,
  # white labels, the header's grey (through the card's DAC 999999 shows as 989898, 4d4d4d
  # as 4f4f4f).
  fbdash_vm_test(glancer_cirrusfb_8 PROGRAM $<TARGET_FILE:glancer> DRIVER cirrusfb
    MODE 800x600x8 CHECKS --status 0 --log "Drawing on /dev/fb0: 800x600, 8 bits per pixel"
    --log "glancer exited cleanly" --stdout-line "Display: 800x600 pixels, Grid: 100x33 chars"
    --png "size = 800 600" --png "bbox 000000 0 60 800 540 = 12 82 777 487"
    --png "count 4f4f4f 12 90 1 470 = 470" --png "count 4f4f4f 788 90 1 470 = 470"
    --png "bbox 000000 300 180 450 18 = 320 180 401 18"
    --png "bbox 000000 300 252 450 18 = 320 252 401 18"
    --png "bbox 000000 300 324 450 18 = 320 324 401 18"
    --png "count 00ff00 > 1000" --png "count 00ffff > 100" --png "count ffffff 80 180 100 18 > 10"
    --png "count 989898 0 0 800 36 > 300")
  # vfb at 128 x 64 and 1 bit a pixel (MONO01): the guest reads the picture back from the
  # device memory (init.sh: black is a set bit; the compact layout's host and uptime rows
  # lit, each reading's row lit across).
  fbdash_vm_test(glancer_vfb_mono PROGRAM $<TARGET_FILE:glancer> DRIVER vfb MODE 128x64x1
    CHECKS --status 0 --log "Drawing on /dev/fb0: 128x64, 1 bits per pixel"
    --log "glancer exited cleanly")
  # cirrusfb, whose mode another program sets (FBIOPUT_VSCREENINFO) to 800 x 600 and then to
  # 1280 x 1024: each time the dashboard is laid out again and drawn whole, not sheared.
  # QEMU's screendump of the 1280 x 1024 mode, which the card shows interlaced, holds its
  # upper 512 rows.
  fbdash_vm_test(glancer_mode_change PROGRAM $<TARGET_FILE:glancer> DRIVER cirrusfb
    MODE 1024x768x16 SECONDS 2 SCENARIO mode-change CHECKS --status 0
    --log "Display /dev/fb0 changed: mode 1024x768 at 16 bits per pixel, 2048 bytes a line, is now 800x600 at 16 bits per pixel, 1600 bytes a line"
    --log-re "^Drawing on /dev/fb0: 800x600, [0-9]+ bits per pixel$" --log-re "^Drawing on /dev/fb0: 1280x1024, [0-9]+ bits per pixel$"
    --log "glancer exited cleanly"
    --stdout-line "Display: 800x600 pixels, Grid: 100x33 chars"
    --stdout-line "Display: 1280x1024 pixels, Grid: 98x37 chars"
    --png-file mode-800x600 --png "size = 800 600" --png "count 00ff00 > 1000"
    --png "colours 0 594 800 6 = 1" --png "count 4a4d4a 0 45 800 8 >= 750"
    --png-file mode-1280x1024 --png "size = 1280 512" --png "count 00ff00 > 1000"
    --png "colours 1274 0 6 512 = 1" --png "count 4a4d4a 0 67 1274 14 >= 1200"
    --vt-state "tty1 text auto active 1")
  # bochs's DRM framebuffer emulation, named by --device, set to 800 x 600 by another
  # program: the card still shows its 1024 x 768 buffer, and the kernel copies only what
  # lies in the mode to it, so the whole mode is put back and the dashboard drawn over the
  # whole screen again; nothing of an 800 x 600 frame shows (its box's right edge at x 788,
  # its bottom edge at y 568).
  fbdash_vm_test(glancer_emulation_mode PROGRAM $<TARGET_FILE:glancer> DRIVER bochs
    MODE 1024x768x32 SECONDS 2 SCENARIO emulation-mode ARGS --device=/dev/fb0
    CHECKS --status 0
    --log "Display /dev/fb0 changed: mode 1024x768 at 32 bits per pixel, 4096 bytes a line, is now 800x600 at 32 bits per pixel, 4096 bytes a line"
    --log "framebuffer /dev/fb0: mode 800x600 set on a DRM driver's emulation that shows 1024x768: putting the whole mode back"
    --log "glancer exited cleanly"
    --png-file mode-set ${_whole_glancer}
    --png "colours 780 460 20 100 = 1" --png "colours 20 560 700 15 = 1"
    --vt-state "tty1 text auto active 1")
  # Blanked and unblanked through sysfs: bochs clears its video memory behind the shadow
  # buffer of its framebuffer device; 2 s later the whole dashboard is back, the filesystem
  # meter in the lower half included.
  fbdash_vm_test(glancer_blank PROGRAM $<TARGET_FILE:glancer> DRIVER bochs MODE 1024x768x32
    SECONDS 2 SCENARIO blank CHECKS --status 0 ${_log} --png-file unblanked ${_whole_glancer}
    --png "count 00ff00 0 384 1024 384 > 1000" --vt-state "tty1 text auto active 1")
  # A bochs-display device unplugged through QEMU's monitor and another plugged in at
  # 800 x 600 (its DRM card or its framebuffer device, whichever is there first): the
  # dashboard on the new device, laid out for 800 x 600 (a screendump of that device).
  fbdash_vm_test(glancer_replug PROGRAM $<TARGET_FILE:glancer> DRIVER bochs-display
    MODE 1024x768x32 SECONDS 2 SCENARIO replug CHECKS --status 0
    --log "Display /dev/dri/card0 Virtual-1 lost: DRM device /dev/dri/card0: getting CRTC 35: No such device"
    --log "glancer exited cleanly" --stdout-line "Display: 800x600 pixels, Grid: 100x33 chars"
    --png-file plugged --png "size = 800 600" --png "count 00ff00 > 1000"
    --png "colours 0 594 800 6 = 1" --png "count 4d4d4d 0 45 800 8 >= 750"
    --vt-state "tty1 text auto active 1")
  # virtio-gpu with two outputs: the one in use forced off and the other on, which the
  # kernel lists without an EDID (its largest mode, 5120 x 2160, first): the dashboard moves
  # there with a grid for that size (QEMU's screendump of head 1).
  fbdash_vm_test(glancer_outputs PROGRAM $<TARGET_FILE:glancer> DRIVER virtio2
    MODE 1024x768x32 SECONDS 2 SCENARIO outputs CHECKS --status 0
    --log "Display /dev/dri/card0 Virtual-1 changed: DRM device /dev/dri/card0: connector Virtual-1 disconnected"
    --log-re "^Drawing on /dev/dri/card0, connector [^ ]+: 5120x2160$" --log "glancer exited cleanly"
    --stdout-line "Display: 5120x2160 pixels, Grid: 121x28 chars"
    --png-file head1 --png "size = 5120 2160" --png "count 00ff00 > 1000" --png "colours > 8"
    --png "colours 5109 0 11 2160 = 1")
  # virtio-gpu with two connected outputs: the dashboard on each, laid out for its own size
  # (Virtual-2 has no EDID, so its first mode is the kernel's largest, 5120 x 2160).
  set(_two_heads
    --log-re "^Drawing on /dev/dri/card0, connector Virtual-1: 1024x768$"
    --log-re "^Drawing on /dev/dri/card0, connector Virtual-2: 5120x2160$")
  fbdash_vm_test(glancer_heads PROGRAM $<TARGET_FILE:glancer> DRIVER virtio2
    MODE 1024x768x32 SECONDS 2 SCENARIO heads CHECKS --status 0 ${_two_heads}
    --log "glancer exited cleanly"
    --stdout-line "Display: 1024x768 pixels, Grid: 93x33 chars"
    --stdout-line "Display: 5120x2160 pixels, Grid: 121x28 chars"
    --png "size = 1024 768" --png "count 00ff00 > 1000" --png "colours > 8"
    --png-file head1 --png "size = 5120 2160" --png "count 00ff00 > 1000" --png "colours > 8")
  # One head unplugged and back while the other keeps drawing.
  fbdash_vm_test(glancer_head_replug PROGRAM $<TARGET_FILE:glancer> DRIVER virtio2
    MODE 1024x768x32 SECONDS 2 SCENARIO head-replug CHECKS --status 0 ${_two_heads}
    --log-re "^Drawing on /dev/dri/card0, connector Virtual-2: 5120x2160$"
    --log "glancer exited cleanly" --stderr-no-match "Virtual-1.*(lost|changed)"
    --png-file head0-alone --png "size = 1024 768" --png "count 00ff00 > 1000"
    --png-file head1-back --png "size = 5120 2160" --png "count 00ff00 > 1000")
  # --connector: the one named, the other left alone.
  fbdash_vm_test(glancer_connector PROGRAM $<TARGET_FILE:glancer> DRIVER virtio2
    MODE 1024x768x32 SECONDS 2 SCENARIO one-head ARGS "--connector Virtual-2" CHECKS --status 0
    --log-re "^Drawing on /dev/dri/card0, connector Virtual-2: 5120x2160$"
    --stderr-no-match "connector Virtual-1:" --log "glancer exited cleanly"
    --png-file head1 --png "size = 5120 2160" --png "count 00ff00 > 1000")
  # A flood of hotplug events: the CPU stays low (the guest checks it) and the picture whole.
  fbdash_vm_test(glancer_hotplug_storm PROGRAM $<TARGET_FILE:glancer> DRIVER virtio
    MODE 1024x768x32 SECONDS 1 SCENARIO cpu-storm CHECKS --status 0 ${_log}
    --png-file after --png "size = 1024 768" --png "count 00ff00 > 1000" --png "colours > 8")
  # An instance on /dev/fb0 beside one on the DRM card of the same device: refused.
  fbdash_vm_test(glancer_one_device PROGRAM $<TARGET_FILE:glancer> DRIVER bochs
    MODE 1024x768x32 SECONDS 1 SCENARIO one-device CHECKS --status 0
    --log-re "^Drawing on /dev/dri/card0, connector [^ ]+: 1024x768$" --log "glancer exited cleanly")
  fbdash_vm_test(glancer_monitor_off PROGRAM $<TARGET_FILE:glancer> DRIVER virtio
    MODE 1280x800x32 SECONDS 1 SCENARIO monitor-off CHECKS --status 0
    --log "Waiting for a monitor on /dev/dri/card0" ${_log} --png-file on ${_whole_1280x800})
  # A flood of change uevents on the DRM card (500 a second for 3 s): the card is looked at
  # again and again and found as it was, so nothing is logged and the dashboard stays whole;
  # the kernel's uevents through the programs' event source (event_count) come to about one
  # return each 200 ms pause, each holding the card's one merged change.
  fbdash_vm_test(glancer_uevent_storm PROGRAM $<TARGET_FILE:glancer> DRIVER bochs-drm
    MODE 1024x768x32 SECONDS 2 SCENARIO storm CHECKS --status 0 ${_log}
    --stderr-no-match "lost|changed|Waiting" --png-file stormed --png "size = 1024 768"
    --png "count 00ff00 > 1000" --png "colours > 8" --vt-state "tty1 text auto active 1")
endif()

# The arm64 packages (scripts/package.sh arm64) on Debian's arm64 kernel under
# qemu-system-aarch64 -M virt with a bochs-display card: the programs from the packages,
# with the same checks as on x86. Skipped while the packages are not there. A cross build
# has no VM tests: its programs run here through the packages.
set(FBDASH_PACKAGE_DIR "${CMAKE_SOURCE_DIR}/out/packages" CACHE PATH
    "Where scripts/package.sh writes the packages the arm64 VM tests run")
file(STRINGS "${CMAKE_SOURCE_DIR}/debian/changelog" _changelog_top LIMIT_COUNT 1)
# The version as the package files carry it (scripts/package.sh): without an epoch.
string(REGEX REPLACE "^[^(]*\\(([0-9]+:)?([^)]*)\\).*" "\\2" FBDASH_DEB_VERSION "${_changelog_top}")
set(_deb_glancer ${FBDASH_PACKAGE_DIR}/glancer_${FBDASH_DEB_VERSION}_arm64.deb)
set(_deb_salutor ${FBDASH_PACKAGE_DIR}/salutor_${FBDASH_DEB_VERSION}_arm64.deb)
fbdash_vm_program_log(_glancer_log glancer)
fbdash_vm_program_log(_salutor_log salutor)
fbdash_vm_test(arm64_glancer_bochs_1920x1080x32 ARCH aarch64 DEB ${_deb_glancer} DRIVER bochs
  MODE 1920x1080x32 CHECKS --status 0 ${_glancer_log}
  --stdout-line "Display: 1920x1080 pixels, Grid: 147x40 chars"
  --png "size = 1920 1080" --png "bbox 000000 0 0 1920 27 != none"
  --png "count 00ff00 > 1000" --png "colours > 8" --png "colours 1911 0 9 1080 = 1"
  --png "count 4d4d4d 0 67 1911 14 >= 1800")
fbdash_vm_test(arm64_glancer_console_on_1024x768x32 ARCH aarch64 DEB ${_deb_glancer}
  DRIVER bochs MODE 1024x768x32 CONSOLE_ON CHECKS --status 0 ${_glancer_log}
  --stdout-line "Display: 1024x768 pixels, Grid: 93x33 chars"
  --png "count 00ff00 > 1000" --png "colours 1023 0 1 768 = 1"
  --png "colours 0 759 1024 9 = 1" --png "count 353535 0 57 1023 10 >= 950"
  --png "count ffffff 0 700 1023 56 = 0")
fbdash_vm_test(arm64_glancer_no_driver ARCH aarch64 DEB ${_deb_glancer} DRIVER none
  CHECKS --status 1 --log "Failed to open framebuffer: no framebuffer device found"
  --log-re "^No screen here yet: " --log-exact)
fbdash_vm_test(arm64_salutor_bochs_1024x768x32 ARCH aarch64 DEB ${_deb_salutor} DRIVER bochs
  MODE 1024x768x32 CHECKS --status 0 ${_salutor_log}
  --stdout-line "Display: 1024x768 pixels, Grid: 78x32 chars"
  --png "size = 1024 768" --png "bbox 000000 0 0 1024 24 != none" --png "colours > 8"
  --png "colours 1014 0 10 768 = 1")

# The armhf packages (scripts/package.sh armhf) on Debian's armhf kernel (linux-image-armmp)
# under qemu-system-arm, on tty1 (its modes checked after the stop): vexpress-a9's PL111
# CLCD driven into a panel-dpi panel (the board's device tree patched with dtc) at 640 x 480,
# where the driver chooses 16 bits (RGB565: QEMU gives full green back as 00fc00, and the
# host name's cyan as 00fcf8, which tells red from blue), and at 1024 x 768 x 32;
# vexpress-a15's motherboard PL111 at 800 x 600, where the tree's bandwidth leaves 8 bits
# (pseudo colour: the screendump goes through the controller's 5-bit palette, so the program's
# colour map shows as 00f800 green, 00f8f8 cyan, f8f8f8 white, 989898 and 484848 greys, and
# no full 00ff00 or ffffff); and
# -M virt with virtio-gpu, DRM only, glancer and salutor. Skipped while the packages or the
# armhf vt_state are not there.
set(_armhf_glancer ${FBDASH_PACKAGE_DIR}/glancer_${FBDASH_DEB_VERSION}_armhf.deb)
set(_armhf_salutor ${FBDASH_PACKAGE_DIR}/salutor_${FBDASH_DEB_VERSION}_armhf.deb)
if(FBDASH_VT_STATE_ARMHF)
  set(_tty1 --vt-state "tty1 text auto active 1")
  fbdash_vm_program_log(_log glancer "Drawing on /dev/fb0: 640x480, 16 bits per pixel")
  fbdash_vm_test(armhf_glancer_clcd_640x480x16 ARCH arm DEB ${_armhf_glancer} DRIVER clcd
    MODE 640x480x16 SCENARIO tty1 CHECKS --status 0 ${_log} ${_tty1}
    --stdout-line "Display: 640x480 pixels, Grid: 106x32 chars"
    --png "size = 640 480" --png "bbox 000000 0 0 640 15 != none" --png "colours > 8"
    --png "count 00fc00 > 1000" --png "count 00fcf8 > 100" --png "colours 636 0 4 480 = 1"
    --png "bbox 000000 0 30 636 15 = 0 38 636 1")
  fbdash_vm_program_log(_log glancer "Drawing on /dev/fb0: 1024x768, 32 bits per pixel")
  fbdash_vm_test(armhf_glancer_clcd_1024x768x32 ARCH arm DEB ${_armhf_glancer} DRIVER clcd
    MODE 1024x768x32 SCENARIO tty1 CHECKS --status 0 ${_log} ${_tty1}
    --stdout-line "Display: 1024x768 pixels, Grid: 93x33 chars"
    --png "size = 1024 768" --png "bbox 000000 0 0 1024 23 != none" --png "colours > 8"
    --png "count 00ff00 > 1000" --png "count 00ffff > 100" --png "colours 1023 0 1 768 = 1"
    --png "colours 0 759 1024 9 = 1" --png "count 353535 0 57 1023 10 >= 950")
  fbdash_vm_program_log(_log glancer "Drawing on /dev/fb0: 800x600, 8 bits per pixel")
  fbdash_vm_test(armhf_glancer_clcd_800x600x8 ARCH arm DEB ${_armhf_glancer} DRIVER clcd
    MODE 800x600x8 SCENARIO tty1 CHECKS --status 0 ${_log} ${_tty1}
    --stdout-line "Display: 800x600 pixels, Grid: 100x33 chars" --png "size = 800 600"
    --png "bbox 000000 0 60 800 540 = 12 82 777 487" --png "count 484848 12 82 777 1 = 777"
    --png "count 484848 12 568 777 1 = 777" --png "count 484848 12 82 1 487 = 487"
    --png "count 484848 788 82 1 487 = 487" --png "bbox 000000 300 180 450 18 = 320 180 401 18"
    --png "bbox 000000 300 252 450 18 = 320 252 401 18"
    --png "bbox 000000 300 324 450 18 = 320 324 401 18" --png "count 00f800 > 1000"
    --png "count 00f8f8 > 100" --png "count f8f8f8 80 180 100 18 > 10"
    --png "count 989898 0 0 800 36 > 300" --png "count 00ff00 = 0" --png "count ffffff = 0")
  fbdash_vm_program_log(_log glancer "Drawing on /dev/dri/card0, connector Virtual-1: 1280x800")
  fbdash_vm_test(armhf_glancer_virtio_1280x800x32 ARCH arm DEB ${_armhf_glancer} DRIVER virtio
    MODE 1280x800x32 SCENARIO tty1 CHECKS --status 0 ${_log} ${_tty1}
    --stdout-line "Display: 1280x800 pixels, Grid: 98x29 chars" --png "size = 1280 800"
    --png "count 00ff00 > 1000" --png "count 00ffff > 100" --png "colours 1274 0 6 800 = 1"
    --png "colours 0 783 1280 17 = 1" --png "count 4d4d4d 0 67 1274 14 >= 1200")
  # salutor's package on the same: "Hello World" in cyan on screen row 16, the date in white
  # below it, nothing beyond the 98 x 33 grid.
  fbdash_vm_program_log(_log salutor "Drawing on /dev/dri/card0, connector Virtual-1: 1280x800")
  fbdash_vm_test(armhf_salutor_virtio_1280x800x32 ARCH arm DEB ${_armhf_salutor} DRIVER virtio
    MODE 1280x800x32 SCENARIO tty1 CHECKS --status 0 ${_log} ${_tty1}
    --stdout-line "Display: 1280x800 pixels, Grid: 98x33 chars" --png "size = 1280 800"
    --png "bbox 000000 0 0 1280 24 != none" --png "count 00ffff 0 384 1280 24 > 400"
    --png "count ffffff 0 432 1280 24 > 300" --png "colours 1274 0 6 800 = 1"
    --png "colours 0 792 1280 8 = 1")
  # The board's own tree: the CLCD's driver finds no panel, and there is no display.
  fbdash_vm_test(armhf_glancer_no_driver ARCH arm DEB ${_armhf_glancer} DRIVER none
    CHECKS --status 1 --log "Failed to open framebuffer: no framebuffer device found"
    --log-re "^No screen here yet: " --log-exact)
endif()
