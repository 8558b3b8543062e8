# Cross build for 64-bit ARM with Debian's cross compiler and the arm64 libraries from
# Debian's multiarch packages (dpkg --add-architecture arm64; libfreetype-dev:arm64, ...),
# which install beside the host's in /usr/lib/aarch64-linux-gnu.
#   cmake -S . -B out/build-arm64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
# Test programs run under qemu-user (qemu-user-static), which finds the arm64 dynamic
# loader that libc6:arm64 installs in /lib.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_ASM_COMPILER aarch64-linux-gnu-gcc)

# The arm64 .pc files only: the host's would hand out x86-64 libraries.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

find_program(FBDASH_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(FBDASH_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${FBDASH_QEMU_AARCH64}")
endif()

# Headers and libraries for the target; programs (the host's tools) from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
