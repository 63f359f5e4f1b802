# Shared part of the cross toolchain files (aarch64-linux-gnu.cmake,
# arm-linux-gnueabihf.cmake), which set CMAKE_SYSTEM_PROCESSOR,
# POE_CROSS_TRIPLE (the compiler prefix and multiarch directory) and
# POE_CROSS_QEMU (the qemu-user program) before including it.
#
# Without a sysroot it uses Debian's multiarch layout: the compiler from
# g++-<triple>, the target's libraries from :<arch> packages in
# /usr/lib/<triple>. With -DCMAKE_SYSROOT=<dir> every header, library and .pc
# file comes from that target root instead. Built programs run through
# qemu-user, so CTest and gtest_discover_tests can run the suite here.
#
# Settings (cache or command line):
#   CMAKE_SYSROOT                  target root; empty for Debian multiarch
#   CMAKE_CROSSCOMPILING_EMULATOR  how to run a target program; default
#                                  qemu-user with the target root as its
#                                  library prefix (-L)

set(CMAKE_SYSTEM_NAME Linux)
if(NOT POE_CROSS_TRIPLE OR NOT POE_CROSS_QEMU)
  message(FATAL_ERROR "include linux-cross.cmake from a target's toolchain file")
endif()
set(CMAKE_C_COMPILER ${POE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${POE_CROSS_TRIPLE}-g++)
# Multiarch directory of the target's libraries: find_library and
# find_package look in /usr/lib/<triple>, never in the build machine's.
set(CMAKE_LIBRARY_ARCHITECTURE ${POE_CROSS_TRIPLE})

# Build-machine programs only; target headers, libraries and packages only
# from the target root when there is one. Without a sysroot the target's
# files live beside the build machine's under /usr, told apart by the
# multiarch directory above.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
if(CMAKE_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()

# pkg-config must see the target's .pc files and never the build machine's.
# A sysroot's own layout may keep them in /usr/lib/pkgconfig; on the build
# machine that directory could hold its own, so it is left out there. The
# sysroot prefix goes in front of the paths the files name.
if(CMAKE_SYSROOT)
  set(ENV{PKG_CONFIG_LIBDIR} "${CMAKE_SYSROOT}/usr/lib/${POE_CROSS_TRIPLE}/pkgconfig:${CMAKE_SYSROOT}/usr/lib/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CMAKE_SYSROOT}")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${POE_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
  unset(ENV{PKG_CONFIG_SYSROOT_DIR})
endif()
set(ENV{PKG_CONFIG_PATH} "")

# qemu-user looks up the target's dynamic loader and libraries under the -L
# prefix first: the sysroot, or / for the :arm64 packages. Not the cross
# compiler's runtime in /usr/<triple>: the loader would come from there and
# libc from the multiarch directory, two different builds.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(POE_QEMU ${POE_CROSS_QEMU})
  if(POE_QEMU)
    if(CMAKE_SYSROOT)
      set(_poe_qemu_prefix "${CMAKE_SYSROOT}")
    else()
      set(_poe_qemu_prefix /)
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR "${POE_QEMU};-L;${_poe_qemu_prefix}"
      CACHE STRING "Runs a target program on the build machine")
  endif()
endif()
