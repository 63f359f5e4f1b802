# Whether a compiler given CMAKE_SYSROOT takes the C library from it.
#
# A cross compiler packaged for a distribution (Debian 12's
# gcc-aarch64-linux-gnu, for one) searches its own copy of the C library
# before the sysroot: with a Debian 11 sysroot it compiles against glibc 2.36
# headers and links its libc.so, the result needs symbols of glibc 2.33 or
# 2.34, and the device's loader refuses it. The build succeeds all the same,
# and the 64-bit time check passes against the wrong headers. So configure
# compares the C library headers the compiler finds first (its implicit
# include directories, in search order) with the sysroot's.

# poe_glibc_version(FEATURES_H OUT): "2.36" from a glibc features.h, empty
# for another C library or no file.
function(poe_glibc_version file out)
  set(version "")
  if(EXISTS "${file}")
    file(STRINGS "${file}" lines REGEX "^#[ \t]*define[ \t]+__GLIBC(_MINOR)?__[ \t]+[0-9]+")
    set(major "")
    set(minor "")
    foreach(line IN LISTS lines)
      if(line MATCHES "__GLIBC__[ \t]+([0-9]+)")
        set(major ${CMAKE_MATCH_1})
      elseif(line MATCHES "__GLIBC_MINOR__[ \t]+([0-9]+)")
        set(minor ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(NOT major STREQUAL "" AND NOT minor STREQUAL "")
      set(version "${major}.${minor}")
    endif()
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

function(poe_describe_libc version out)
  if(version)
    set(${out} "glibc ${version}" PARENT_SCOPE)
  else()
    set(${out} "a C library other than glibc" PARENT_SCOPE)
  endif()
endfunction()

# poe_sysroot_libc_problem(COMPILER SYSROOT INCLUDE_DIRS OUT): OUT is empty
# when the first of INCLUDE_DIRS with features.h lies in SYSROOT, holds the
# same glibc release as SYSROOT (a distribution's cross copy of the same
# release), or when none has it; otherwise OUT says what is wrong and how
# to fix it.
function(poe_sysroot_libc_problem compiler sysroot dirs out)
  set(${out} "" PARENT_SCOPE)
  get_filename_component(root "${sysroot}" REALPATH)
  if(root STREQUAL "/")
    return()
  endif()
  set(found "")
  foreach(dir IN LISTS dirs)
    if(EXISTS "${dir}/features.h")
      get_filename_component(found "${dir}" REALPATH)
      break()
    endif()
  endforeach()
  if(found STREQUAL "")
    return()
  endif()
  string(FIND "${found}/" "${root}/" at)
  if(at EQUAL 0)
    return()
  endif()
  poe_glibc_version("${found}/features.h" own)
  poe_glibc_version("${root}/usr/include/features.h" theirs)
  if(own AND own STREQUAL theirs)
    return()
  endif()
  poe_describe_libc("${own}" own_text)
  if(EXISTS "${root}/usr/include/features.h")
    poe_describe_libc("${theirs}" theirs_text)
  else()
    set(theirs_text "no C library headers")
  endif()
  string(CONCAT text "The compiler ${compiler} takes its own C library, ${own_text} in "
    "${found}, before the one of CMAKE_SYSROOT ${sysroot} (${theirs_text}): "
    "what is built would link against the compiler's C library, not the "
    "device's, and may need symbols that the device's lacks, so that its "
    "loader refuses the plugin. Use a compiler that searches the "
    "sysroot only: the SDK's or the build system's own, a GCC configured with "
    "--with-sysroot, or clang with --target and --sysroot; or a sysroot of "
    "the compiler's own C library release.")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
