#!/bin/sh
# The release presets pass Debian's hardened flags as written in
# CMakePresets.json; this checks that a configured release build holds what
# dpkg-buildflags gives on this machine (CPPFLAGS joined to CFLAGS and
# CXXFLAGS, as a package build passes them), so that the preset follows
# the distribution. Run from the source tree, as dpkg-buildflags names it
# in -ffile-prefix-map.
# usage: check-distro-flags.sh BUILD_DIR
set -eu
dir=$1
cache=$dir/CMakeCache.txt
get() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cached() { sed -n "s/^$1:[A-Z]*=//p" "$cache" | sed 's/[[:space:]]*$//'; }

failed=0
check() {
	name=$1 want=$2
	have=$(cached "$name")
	if [ "$have" != "$want" ]; then
		echo "$name in $cache: '$have'"
		echo "  dpkg-buildflags gives: '$want' (update the distribution-flags preset)"
		failed=1
	fi
}
check CMAKE_C_FLAGS "$(get CFLAGS) $(get CPPFLAGS)"
check CMAKE_CXX_FLAGS "$(get CXXFLAGS) $(get CPPFLAGS)"
check CMAKE_SHARED_LINKER_FLAGS "$(get LDFLAGS)"
check CMAKE_EXE_LINKER_FLAGS "$(get LDFLAGS)"
[ "$failed" -eq 0 ] && echo "$dir has Debian's hardened flags"
exit "$failed"
