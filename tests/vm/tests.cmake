# Programs on a real kernel framebuffer: Debian's kernel under QEMU (tests/vm/run-vm.sh).
# Label vm; skipped (status 77) where QEMU, the kernel or busybox is missing.
#
#   fbdash_vm_test(NAME PROGRAM <path> DRIVER <bochs|cirrus|vesa|bochs-drm|virtio|none> [MODE WxHxD]
#                  [SECONDS n] [CONSOLE_ON] [CHECKS <check-run.sh options>...])
set(FBDASH_VM_DIR ${CMAKE_CURRENT_LIST_DIR})

function(fbdash_vm_test name)
  cmake_parse_arguments(VM "CONSOLE_ON" "PROGRAM;DRIVER;MODE;SECONDS" "CHECKS" ${ARGN})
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
  add_test(NAME vm.${name}
           COMMAND bash ${FBDASH_VM_DIR}/vm-test.sh --program ${VM_PROGRAM} --driver ${VM_DRIVER}
                   ${mode_args} --seconds ${VM_SECONDS} --out ${CMAKE_BINARY_DIR}/vm/${name}
                   --cache ${CMAKE_BINARY_DIR}/vm-cache
                   -- --png-tool $<TARGET_FILE:fbemu-png> ${VM_CHECKS})
  # A run takes about 10 s; the limit leaves room for a slow machine and a cold cache.
  set_tests_properties(vm.${name} PROPERTIES LABELS vm TIMEOUT 180 SKIP_RETURN_CODE 77)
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
# black, colour swatches at the right) until SIGTERM, which restores the CRTC.
if(TARGET fbpreview)
  fbdash_vm_test(fbpreview_virtio_1280x800 PROGRAM $<TARGET_FILE:fbpreview> DRIVER virtio
    MODE 1280x800x32 CHECKS --status 0
    --stdout-match "^/dev/dri/card0: connector Virtual-1 .* mode 1280x800@[0-9]+ \\(preferred\\).* dumb buffers XR24 with 5120-byte lines"
    --png "size = 1280 800" --png "count ff0000 > 1000" --png "count ffffff > 1000"
    --png "colours 0 783 1280 17 = 1")
endif()

# The programs themselves, once they are built.
function(fbdash_vm_program_log out prog)
  set(${out} --log "Starting ${prog}..." --log "Press Ctrl+C to exit"
             --log "Received shutdown signal" --log "Stopping carousel..."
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
  fbdash_vm_test(glancer_cirrus_1024x768x16 PROGRAM $<TARGET_FILE:glancer> DRIVER cirrus
    MODE 1024x768x16 CHECKS --status 0 ${_glancer_log}
    --stdout-line "Display: 1024x768 pixels, Grid: 78x28 chars"
    --png "size = 1024 768" --png "bbox 000000 0 0 1024 27 != none"
    --png "count 00ff00 > 1000" --png "colours > 8" --png "colours 1014 0 10 768 = 1"
    --png "colours 0 756 1024 12 = 1" --png "count 4a4d4a 0 67 1014 14 >= 950")
  fbdash_vm_test(glancer_cirrus_800x600x24 PROGRAM $<TARGET_FILE:glancer> DRIVER cirrus
    MODE 800x600x24 CHECKS --status 0 ${_glancer_log}
    --stdout-line "Display: 800x600 pixels, Grid: 61x22 chars"
    --png "size = 800 600" --png "bbox 000000 0 0 800 27 != none"
    --png "count 00ff00 > 1000" --png "colours > 8" --png "colours 793 0 7 600 = 1"
    --png "colours 0 594 800 6 = 1" --png "count 4d4d4d 0 67 793 14 >= 750")
  fbdash_vm_test(glancer_bochs_320x240x32 PROGRAM $<TARGET_FILE:glancer> DRIVER bochs
    MODE 320x240x32 CHECKS --status 0 ${_glancer_log}
    --stdout-line "Display: 320x240 pixels, Grid: 24x8 chars"
    --png "size = 320 240" --png "bbox 000000 0 0 320 27 != none" --png "colours > 8"
    --png "colours 312 0 8 240 = 1" --png "colours 0 216 320 24 = 1")
  # The kernel console left on the screen, cursor blinking and messages arriving: the
  # program switches it to graphics mode, so nothing of it shows, and the margins that the
  # grid does not cover stay black (console text would reach them).
  fbdash_vm_test(glancer_console_on_1024x768x32 PROGRAM $<TARGET_FILE:glancer> DRIVER bochs
    MODE 1024x768x32 CONSOLE_ON CHECKS --status 0 ${_glancer_log}
    --stdout-line "Display: 1024x768 pixels, Grid: 78x28 chars"
    --png "count 00ff00 > 1000" --png "colours 1014 0 10 768 = 1"
    --png "colours 0 756 1024 12 = 1" --png "count 4d4d4d 0 67 1014 14 >= 950"
    --png "count ffffff 0 700 1014 56 = 0")
  # No framebuffer device, only DRM (fbdev emulation off): bochs-drm and virtio-gpu, each in
  # the preferred mode its device's EDID gives.
  fbdash_vm_test(glancer_bochs_drm_1920x1080 PROGRAM $<TARGET_FILE:glancer> DRIVER bochs-drm
    MODE 1920x1080x32 CHECKS --status 0 ${_glancer_log}
    --stdout-line "Display: 1920x1080 pixels, Grid: 147x40 chars"
    --png "size = 1920 1080" --png "bbox 000000 0 0 1920 27 != none"
    --png "count 00ff00 > 1000" --png "colours > 8" --png "colours 1911 0 9 1080 = 1"
    --png "count 4d4d4d 0 67 1911 14 >= 1800")
  fbdash_vm_test(glancer_virtio_1280x800 PROGRAM $<TARGET_FILE:glancer> DRIVER virtio
    MODE 1280x800x32 CHECKS --status 0 ${_glancer_log}
    --stdout-line "Display: 1280x800 pixels, Grid: 98x29 chars"
    --png "size = 1280 800" --png "bbox 000000 0 0 1280 27 != none"
    --png "count 00ff00 > 1000" --png "colours > 8" --png "colours 1274 0 6 800 = 1"
    --png "colours 0 783 1280 17 = 1" --png "count 4d4d4d 0 67 1274 14 >= 1200")
  fbdash_vm_test(glancer_no_driver PROGRAM $<TARGET_FILE:glancer> DRIVER none
    CHECKS --status 1 --log "Failed to open framebuffer: no framebuffer device found"
    --log-exact)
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
