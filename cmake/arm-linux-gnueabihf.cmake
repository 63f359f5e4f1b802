# Cross-build for 32-bit ARM Linux with hardware floating point (armhf,
# ARMv7).
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
#
# Everything that names the target is fixed here, so CMake's re-reading of
# the file (try_compile, re-configure) gives the same toolchain each time.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(POE_CROSS_TRIPLE arm-linux-gnueabihf)
set(POE_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
