#!/bin/sh
# Installs the plugin, its development files and the stand-in libugpio into a
# stage, then builds a small C host against it twice, through pkg-config and
# through find_package(PoePower), and runs each against the staged plugin.
# usage: check_consumer.sh CMAKE BUILD_DIR SOURCE_DIR CC FLAGS PKG_CONFIG_LIBDIR
#                          TOOLCHAIN_FILE UGPIO_DIR [LAUNCHER]
# FLAGS: compiler and linker flags the plugin's build needs of a program
# that loads it (a sanitizer's); UGPIO_DIR: where the platform's libugpio
# is, empty to stage the stand-in.
set -eu
cmake=$1 build=$2 source=$3 cc=$4 flags=$5 pc_libdir=$6 toolchain=$7 ugpio_dir=$8
launcher=${9:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
for component in plugin development; do
	"$cmake" --install "$build" --prefix "$stage" --component "$component" >/dev/null
done
[ -n "$ugpio_dir" ] || "$cmake" --install "$build" --prefix "$stage" --component ugpio >/dev/null
pc=$(find "$stage" -name poe-power.pc)
libdir=$(dirname "$(dirname "$pc")")
# RPATH, not RUNPATH: it also serves the plugin's own libugpio.
rpath=$libdir${ugpio_dir:+:$ugpio_dir}

expected="linked: pins 0, hardware class -1, entries 0
loaded: hardware class -1"
failed=0
run() {
	# shellcheck disable=SC2086 # the launcher's words
	if ! out=$($launcher "$2" 2>&1) || [ "$out" != "$expected" ]; then
		printf '%s: the consumer printed:\n%s\n' "$1" "$out"
		failed=1
	fi
}

# pkg-config: the stage's .pc file and the target's own (natively, the
# build machine's default path).
[ -n "$pc_libdir" ] || pc_libdir=$(pkg-config --variable pc_path pkg-config)
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig${pc_libdir:+:$pc_libdir}"
unset PKG_CONFIG_PATH
plugin=$(pkg-config --variable=plugin poe-power)
# shellcheck disable=SC2046 # pkg-config's words
# shellcheck disable=SC2086 # the flags' words
"$cc" $flags -o "$work/by-pkg-config" "$source/tests/consumer/consumer.c" \
	-DPOE_PLUGIN_FILE="\"$plugin\"" $(pkg-config --cflags --libs poe-power) -ldl \
	-Wl,--disable-new-dtags -Wl,-rpath,"$rpath" -Wl,-rpath-link,"$rpath"
run pkg-config "$work/by-pkg-config"

# find_package, configured with the same toolchain.
"$cmake" -S "$source/tests/consumer" -B "$work/by-cmake" -DCMAKE_C_COMPILER="$cc" \
	-DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
	-DCMAKE_PREFIX_PATH="$stage" -DPOE_CONSUMER_RPATH="$rpath" \
	${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} >"$work/configure.log" 2>&1 ||
	{ cat "$work/configure.log"; exit 1; }
"$cmake" --build "$work/by-cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
run find_package "$work/by-cmake/consumer"

[ "$failed" -eq 0 ] && echo "consumer built and ran through pkg-config and find_package"
exit "$failed"
