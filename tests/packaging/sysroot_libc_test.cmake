# cmake/SysrootLibc.cmake against made-up compiler and sysroot trees: which
# C library headers the compiler's search order finds first, against the
# sysroot's.
# usage: cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<empty folder> -P sysroot_libc_test.cmake
cmake_minimum_required(VERSION 3.18)
include(${SOURCE_DIR}/cmake/SysrootLibc.cmake)

set(w ${WORK_DIR})
file(REMOVE_RECURSE ${w})
function(glibc_headers dir minor)
  file(WRITE ${dir}/features.h "#ifndef _FEATURES_H\n#define\t__GLIBC__\t2\n#define\t__GLIBC_MINOR__\t${minor}\n#endif\n")
endfunction()
glibc_headers(${w}/cross/include 36)
glibc_headers(${w}/bullseye/usr/include 31)
glibc_headers(${w}/bookworm/usr/include 36)
file(WRITE ${w}/musl/usr/include/features.h "#ifndef _FEATURES_H\n#define _FEATURES_H\n#endif\n")
file(MAKE_DIRECTORY ${w}/empty/usr/include ${w}/gcc/include)
file(CREATE_LINK ${w}/bullseye ${w}/link SYMBOLIC)

# name|sysroot|include directories (search order, comma-separated)|expected:
# "" for none, else words the message must hold (comma-separated)
set(cases
  "own glibc first, older sysroot|bullseye|gcc/include,cross/include,bullseye/usr/include|glibc 2.36,cross/include,glibc 2.31,--with-sysroot"
  "sysroot's headers first|bullseye|gcc/include,bullseye/usr/include,cross/include|"
  "own copy of the sysroot's release|bookworm|gcc/include,cross/include,bookworm/usr/include|"
  "a musl sysroot's headers first|musl|gcc/include,musl/usr/include,cross/include|"
  "own glibc, musl sysroot|musl|cross/include,musl/usr/include|glibc 2.36,a C library other than glibc"
  "own glibc, sysroot without headers|empty|cross/include,empty/usr/include|no C library headers"
  "no C library headers anywhere|bullseye|gcc/include|"
  "sysroot given through a link|link|gcc/include,bullseye/usr/include|"
)
set(failed 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 sysroot)
  list(GET fields 2 dirs)
  list(LENGTH fields n)
  set(expected "")
  if(n GREATER 3)
    list(GET fields 3 expected)
  endif()
  string(REPLACE "," ";" dirs "${dirs}")
  list(TRANSFORM dirs PREPEND ${w}/)
  poe_sysroot_libc_problem(cc ${w}/${sysroot} "${dirs}" problem)
  if(expected STREQUAL "")
    if(problem)
      message("FAIL: ${name}: refused: ${problem}")
      set(failed 1)
    endif()
  elseif(NOT problem)
    message("FAIL: ${name}: accepted")
    set(failed 1)
  else()
    string(REPLACE "," ";" words "${expected}")
    foreach(word IN LISTS words)
      string(FIND "${problem}" "${word}" at)
      if(at LESS 0)
        message("FAIL: ${name}: no \"${word}\" in: ${problem}")
        set(failed 1)
      endif()
    endforeach()
  endif()
endforeach()

# The root of the build machine is every directory's sysroot.
poe_sysroot_libc_problem(cc / "${w}/cross/include" problem)
if(problem)
  message("FAIL: sysroot /: refused: ${problem}")
  set(failed 1)
endif()
if(failed)
  message(FATAL_ERROR "sysroot C library check: failures above")
endif()
