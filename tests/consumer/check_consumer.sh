#!/bin/sh
# Installs the plugin, its development files and the stand-in libugpio with
# the prefix /usr into a stage (DESTDIR), as a recipe does, then:
# - asks each pkg-config program, with and without the stage as
#   PKG_CONFIG_SYSROOT_DIR, for the plugin's path (always the device's,
#   /usr/<libdir>/<soname>), for the header's directory (in the sysroot) and
#   for libraries (none of the plugin's);
# - builds a small C host against the stage twice, through pkg-config and
#   through find_package(PoePower) with the stage as a find root, and runs
#   each against the staged plugin; each names the device's path.
# In a sysroot build, GLib's flags come from the sysroot.
# usage: check_consumer.sh CMAKE BUILD_DIR SOURCE_DIR CC FLAGS PKG_CONFIG_LIBDIR
#                          TOOLCHAIN_FILE SYSROOT UGPIO_DIR PKG_CONFIGS [LAUNCHER]
# FLAGS: compiler and linker flags the plugin's build needs of a program
# that loads it (a sanitizer's); UGPIO_DIR: where the platform's libugpio
# is, empty to stage the stand-in; PKG_CONFIGS: the pkg-config programs to
# ask, the first one builds.
set -eu
cmake=$1 build=$2 source=$3 cc=$4 flags=$5 pc_libdir=$6 toolchain=$7 sysroot=$8 ugpio_dir=$9
shift 9
pkg_configs=$1 launcher=${2:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
for component in plugin development; do
	DESTDIR=$stage "$cmake" --install "$build" --prefix /usr --component "$component" >/dev/null
done
[ -n "$ugpio_dir" ] ||
	DESTDIR=$stage "$cmake" --install "$build" --prefix /usr --component ugpio >/dev/null
pc=$(find "$stage" -name poe-power.pc)
staged_libdir=$(dirname "$(dirname "$pc")")
device_libdir=${staged_libdir#"$stage"}
soname=$(cd "$staged_libdir" && ls libpoe_power.so.? | head -n 1)
device_plugin=$device_libdir/$soname
# RPATH, not RUNPATH: it also serves the plugin's own libugpio.
rpath=$staged_libdir${ugpio_dir:+:$ugpio_dir}

failed=0
fail() {
	printf '%s\n' "$*"
	failed=1
}

[ -n "$pc_libdir" ] || pc_libdir=$(pkg-config --variable pc_path pkg-config)
pc_path="$staged_libdir/pkgconfig:$pc_libdir"
unset PKG_CONFIG_PATH
device_includedir=$(PKG_CONFIG_LIBDIR=$pc_path pkg-config --variable=includedir poe-power)
for program in $pkg_configs; do
	for root in "" "$stage"; do
		got=$(PKG_CONFIG_LIBDIR=$pc_path PKG_CONFIG_SYSROOT_DIR=$root "$program" \
			--variable=plugin poe-power)
		[ "$got" = "$device_plugin" ] ||
			fail "$program (sysroot '$root'): plugin is '$got', not '$device_plugin'"
		cflags=$(PKG_CONFIG_LIBDIR=$pc_path PKG_CONFIG_SYSROOT_DIR=$root \
			PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 "$program" --cflags-only-I poe-power)
		case " $cflags " in
		*" -I$root$device_includedir "*) ;;
		*) fail "$program (sysroot '$root'): no -I$root$device_includedir in '$cflags'" ;;
		esac
		libs=$(PKG_CONFIG_LIBDIR=$pc_path PKG_CONFIG_SYSROOT_DIR=$root "$program" --libs poe-power)
		case "$libs" in
		*poe_power*) fail "$program (sysroot '$root'): offers the plugin to link: $libs" ;;
		esac
	done
done

expected="plugin: $device_plugin
loaded: pins 0, hardware class -1, entries 0"
run() {
	# shellcheck disable=SC2086 # the launcher's words
	if ! out=$($launcher "$2" "$staged_libdir/$soname" 2>&1) || [ "$out" != "$expected" ]; then
		printf '%s: the consumer printed:\n%s\n' "$1" "$out"
		failed=1
	fi
}

# pkg-config: GLib from the target's own .pc files (natively, the build
# machine's default path; in a sysroot build, the sysroot's), the header
# from the stage, which is not the sysroot.
first=${pkg_configs%% *}
# shellcheck disable=SC2046,SC2086 # pkg-config's and the flags' words
"$cc" $flags ${sysroot:+--sysroot="$sysroot"} -o "$work/by-pkg-config" \
	"$source/tests/consumer/consumer.c" -I"$stage$device_includedir" \
	-DPOE_PLUGIN_FILE="\"$(PKG_CONFIG_LIBDIR=$pc_path "$first" --variable=plugin poe-power)\"" \
	$(PKG_CONFIG_LIBDIR=$pc_path PKG_CONFIG_SYSROOT_DIR=$sysroot "$first" --cflags --libs poe-power) \
	-ldl -Wl,--disable-new-dtags -Wl,-rpath,"$rpath" -Wl,-rpath-link,"$rpath"
run pkg-config "$work/by-pkg-config"

# find_package, configured with the same toolchain and sysroot; the stage is
# searched as a root, as a recipe's staging directory is.
"$cmake" -S "$source/tests/consumer" -B "$work/by-cmake" -DCMAKE_C_COMPILER="$cc" \
	-DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags -Wl,-rpath-link,$rpath" \
	-DCMAKE_FIND_ROOT_PATH="$stage" -DPOE_CONSUMER_RPATH="$rpath" \
	${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} ${sysroot:+-DCMAKE_SYSROOT="$sysroot"} \
	>"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
"$cmake" --build "$work/by-cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
run find_package "$work/by-cmake/consumer"

[ "$failed" -eq 0 ] && echo "consumer built and ran through pkg-config and find_package"
exit "$failed"
