#!/bin/sh
# The Yocto layer (packaging/yocto) parsed by bitbake with no network
# (BB_NO_NETWORK): with openembedded-core alone, once with ptest in
# DISTRO_FEATURES and once without; then, given meta-openembedded, with
# meta-oe as well. Each time bitbake -g poe-power must find a provider for
# every build and run-time dependency; with meta-oe and ptest, googletest and
# ptest-runner are among them. The platform's libugpio comes from a stand-in
# recipe of an extra layer made here, as a firmware's own layer gives it.
# The checkouts are the caller's, of one release; nothing is fetched.
# bitbake refuses to run as root and needs the locale en_US.UTF-8.
# usage: yocto-parse.sh DIR OE_CORE BITBAKE [META_OPENEMBEDDED]
set -eu
[ $# -ge 3 ] || { echo "usage: $0 DIR OE_CORE BITBAKE [META_OPENEMBEDDED]" >&2; exit 2; }
layer=$(cd "$(dirname "$0")/../packaging/yocto" && pwd)
mkdir -p "$1"
dir=$(cd "$1" && pwd)
oe_core=$(cd "$2" && pwd)
PATH=$(cd "$3" && pwd)/bin:$PATH
export PATH
meta_oe=
if [ $# -ge 4 ]; then
	meta_oe=$(cd "$4" && pwd)/meta-oe
fi
# bitbake wants a UTF-8 locale.
export LC_ALL=C.UTF-8
jobs=${JOBS:-4}

# A stand-in for the firmware's layer: libugpio is the platform's.
platform=$dir/platform-layer
mkdir -p "$platform/conf" "$platform/recipes-bsp/ugpio"
series=$(sed -n 's/^LAYERSERIES_COMPAT_core *= *"\(.*\)"/\1/p' "$oe_core/meta/conf/layer.conf")
cat >"$platform/conf/layer.conf" <<EOF
BBPATH .= ":\${LAYERDIR}"
BBFILES += "\${LAYERDIR}/recipes-*/*/*.bb"
BBFILE_COLLECTIONS += "platform"
BBFILE_PATTERN_platform = "^\${LAYERDIR}/"
BBFILE_PRIORITY_platform = "5"
LAYERDEPENDS_platform = "core"
LAYERSERIES_COMPAT_platform = "$series"
EOF
cat >"$platform/recipes-bsp/ugpio/ugpio_1.0.bb" <<'EOF'
SUMMARY = "Stand-in for the platform's libugpio"
LICENSE = "CLOSED"
ALLOW_EMPTY:${PN} = "1"
EOF

status=0
# run NAME PTEST(yes|no) WITH_META_OE(yes|no)
run() {
	build=$dir/$1
	mkdir -p "$build/conf"
	{
		echo 'BBPATH = "${TOPDIR}"'
		echo 'BBFILES ?= ""'
		printf 'BBLAYERS = "%s %s %s %s"\n' "$oe_core/meta" "$layer" "$platform" \
			"$([ "$3" = yes ] && echo "$meta_oe")"
	} >"$build/conf/bblayers.conf"
	{
		echo 'MACHINE = "qemuarm64"'
		echo 'BB_NO_NETWORK = "1"'
		echo "BB_NUMBER_PARSE_THREADS = \"$jobs\""
		echo "BB_NUMBER_THREADS = \"$jobs\""
		echo "DL_DIR = \"$dir/downloads\""
		echo 'SSTATE_DIR = "${TOPDIR}/sstate"'
		echo 'TMPDIR = "${TOPDIR}/tmp"'
		echo 'INIT_MANAGER = "systemd"'
		if [ "$2" = yes ]; then
			echo 'DISTRO_FEATURES:append = " ptest"'
		else
			echo 'DISTRO_FEATURES:remove = "ptest"'
		fi
	} >"$build/conf/local.conf"
	echo "== $1: ptest $2, meta-oe $3"
	cd "$build"
	if ! bitbake -p; then
		echo "FAIL: $1: bitbake -p"
		status=1
		return
	fi
	bitbake -e poe-power >"$build/env"
	enabled=$(sed -n 's/^PTEST_ENABLED="\(.*\)"/\1/p' "$build/env")
	packages=$(sed -n 's/^PACKAGES="\(.*\)"/\1/p' "$build/env")
	echo "PTEST_ENABLED=\"$enabled\" PACKAGES=\"$packages\""
	want=0
	[ "$2" = yes ] && [ "$3" = yes ] && want=1
	[ "$enabled" = "$want" ] || { echo "FAIL: $1: PTEST_ENABLED is '$enabled', not $want"; status=1; }
	# The whole graph of the recipe, build and run time, with no provider missing.
	if ! bitbake -g poe-power >"$build/graph.log"; then
		cat "$build/graph.log"
		echo "FAIL: $1: bitbake -g poe-power"
		status=1
		return
	fi
	echo "bitbake -g poe-power: $(grep -c . pn-buildlist) recipes"
	if [ "$want" = 1 ]; then
		for needed in googletest ptest-runner; do
			grep -qx "$needed" pn-buildlist ||
				{ echo "FAIL: $1: $needed is not in the graph"; status=1; }
		done
	fi
}

run oe-core-ptest yes no
run oe-core-no-ptest no no
[ -z "$meta_oe" ] || run meta-oe-ptest yes yes
[ "$status" -eq 0 ] && echo "the layer parses in every configuration"
exit "$status"
