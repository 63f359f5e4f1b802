# Cross-build for 64-bit ARM Linux (arm64).
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Everything that names the target is fixed here, so CMake's re-reading of
# the file (try_compile, re-configure) gives the same toolchain each time.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(POE_CROSS_TRIPLE aarch64-linux-gnu)
set(POE_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
