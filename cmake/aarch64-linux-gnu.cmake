# Cross build for 64-bit ARM Linux with Debian's cross tool chain
# (g++-aarch64-linux-gnu). The libraries are Debian's arm64 -dev packages,
# installed beside the amd64 ones through multiarch (scripts/package). The
# built programs run on the build machine under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# pkg-config sees the arm64 libraries only (and the architecture-free files).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test programs are listed and run under qemu-user.
find_program(TREND_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TREND_QEMU_AARCH64})
