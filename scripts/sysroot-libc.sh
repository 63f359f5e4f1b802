#!/bin/sh
# A Debian 11 (glibc 2.31) arm64 target root, unpacked under DIR
# (scripts/fetch-bullseye.sh), given as CMAKE_SYSROOT to two toolchains:
# - Debian 12's aarch64-linux-gnu-gcc, which searches its own glibc 2.36
#   first: configure must fail and say so;
# - clang --target=aarch64-linux-gnu with lld, which searches the sysroot
#   only: the plugin alone must configure and build, and need no glibc
#   symbol version newer than the sysroot's.
# usage: sysroot-libc.sh DIR JOBS
set -eu
dir=$1 jobs=$2
triple=aarch64-linux-gnu
# The C library, the compiler runtime clang links from the sysroot, and
# GLib with what its .pc files require.
packages="libc6 libc6-dev linux-libc-dev libgcc-s1 libgcc-10-dev libstdc++6 libstdc++-10-dev
	libglib2.0-0 libglib2.0-dev libpcre3-dev libffi-dev zlib1g-dev libmount-dev libblkid-dev
	libselinux1-dev libsepol1-dev libpcre2-dev"
# shellcheck disable=SC2046,SC2086 # one word per package
sh scripts/fetch-bullseye.sh "$dir/bullseye-arm64" $(printf '%s:arm64\n' $packages)
sysroot=$(cd "$dir/bullseye-arm64/root" && pwd)
plugin_only="-DPOE_BUILD_TESTS=OFF -DPOE_BUILD_HOST=OFF -DPOE_BUILD_SIMULATOR=OFF -DPOE_BUILD_DEMO=OFF"
status=0

rm -rf "$dir/gcc"
# shellcheck disable=SC2086
if cmake -S . -B "$dir/gcc" -DCMAKE_TOOLCHAIN_FILE=cmake/$triple.cmake \
	-DCMAKE_SYSROOT="$sysroot" $plugin_only >"$dir/gcc.log" 2>&1; then
	echo "FAIL: $triple-gcc with the Debian 11 sysroot configured"
	status=1
elif ! grep -q "takes its own C library" "$dir/gcc.log"; then
	tail -n 20 "$dir/gcc.log"
	echo "FAIL: $triple-gcc with the Debian 11 sysroot failed for another reason"
	status=1
else
	echo "$triple-gcc with the Debian 11 sysroot: refused"
	sed -n '/^CMake Error/,/^$/p' "$dir/gcc.log"
fi

cat >"$dir/clang-$triple.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET $triple)
set(CMAKE_CXX_COMPILER_TARGET $triple)
foreach(kind EXE SHARED MODULE)
  set(CMAKE_\${kind}_LINKER_FLAGS_INIT -fuse-ld=lld)
endforeach()
set(CMAKE_LIBRARY_ARCHITECTURE $triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "\${CMAKE_SYSROOT}/usr/lib/$triple/pkgconfig:\${CMAKE_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "\${CMAKE_SYSROOT}")
set(ENV{PKG_CONFIG_PATH} "")
EOF
rm -rf "$dir/clang"
# shellcheck disable=SC2086
if cmake -S . -B "$dir/clang" -DCMAKE_TOOLCHAIN_FILE="$dir/clang-$triple.cmake" \
	-DCMAKE_SYSROOT="$sysroot" $plugin_only >"$dir/clang.log" 2>&1 &&
	cmake --build "$dir/clang" -j "$jobs" >>"$dir/clang.log" 2>&1; then
	plugin=$(find "$dir/clang" -name 'libpoe_power.so.*.*.*')
	newest=$($triple-readelf -V "$plugin" | grep -o 'GLIBC_2\.[0-9]*' | sort -uV | tail -n 1)
	echo "clang --target=$triple with the Debian 11 sysroot: built, needs $newest"
	case "$newest" in
	GLIBC_2.[0-9] | GLIBC_2.[12][0-9] | GLIBC_2.3[01]) ;;
	*)
		echo "FAIL: the plugin needs $newest, newer than the sysroot's glibc 2.31"
		status=1
		;;
	esac
else
	tail -n 20 "$dir/clang.log"
	echo "FAIL: clang --target=$triple with the Debian 11 sysroot"
	status=1
fi
exit "$status"
