# Cross build for 32-bit ARM (Debian's armhf: ARMv7, hard-float) with Debian's cross
# compiler and the armhf libraries from Debian's multiarch packages (dpkg
# --add-architecture armhf; libfreetype-dev:armhf, ...) in /usr/lib/arm-linux-gnueabihf.
#   cmake -S . -B out/build-armhf -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
# Test programs run under qemu-user (qemu-user-static), which finds the armhf dynamic
# loader that libc6:armhf installs in /lib. The project's CMakeLists.txt gives every 32-bit
# target 64-bit time_t and off_t.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_ASM_COMPILER arm-linux-gnueabihf-gcc)

# The armhf .pc files only: the host's would hand out x86-64 libraries.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

find_program(FBDASH_QEMU_ARM NAMES qemu-arm-static qemu-arm)
if(FBDASH_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${FBDASH_QEMU_ARM}")
endif()

# Headers and libraries for the target; programs (the host's tools) from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
