#!/bin/sh
# cmake --install into a temporary prefix: every file in its place, and the
# host, its unit and the pkg-config file naming the same plugin file.
# usage: check_install.sh CMAKE BUILD_DIR LIBDIR INCLUDEDIR SBINDIR BINDIR
#                         SYSCONFDIR DATADIR UNITDIR PLUGIN_FILE WITH_UGPIO HOST
#                         [LAUNCHER]
set -eu
cmake=$1 build=$2 libdir=$3 includedir=$4 sbindir=$5 bindir=$6 sysconfdir=$7
datadir=$8 unitdir=$9
shift 9
plugin_file=$1 with_ugpio=$2 host=$3 launcher=${4:-}

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

failed=0
expect_file() {
	if [ ! -e "$prefix/$1" ]; then
		echo "not installed: $1"
		failed=1
	fi
}
for file in "$libdir/$plugin_file" "$libdir/libpoe_power.so" "$includedir/poe_power_plugin.h" \
	"$libdir/pkgconfig/poe-power.pc" "$sbindir/poe-host" "$bindir/poe-lldp-sim" \
	"$sysconfdir/poe-power/poe.conf.example" "$unitdir/poe-host.service"; do
	expect_file "$file"
done
if [ "$with_ugpio" = ON ]; then
	expect_file "$libdir/libugpio.so.1"
	expect_file "$includedir/ugpio.h"
elif [ -e "$prefix/$libdir/libugpio.so.1" ]; then
	echo "the stand-in libugpio is installed though the platform's is selected"
	failed=1
fi
for file in "$datadir/dbus-1/system.d/poe-power.conf" lib/sysusers.d/poe-power.conf \
	lib/tmpfiles.d/poe-power.conf; do
	expect_file "$file"
done
# The unit's account is the one the policy names.
unit_user=$(sed -n 's/^User=//p' "$prefix/$unitdir/poe-host.service")
if ! grep -q "<policy user=\"$unit_user\">" "$prefix/$datadir/dbus-1/system.d/poe-power.conf"; then
	echo "the policy does not name the unit's account '$unit_user'"
	failed=1
fi
# Nothing of the tests or the demo.
if find "$prefix" -name '*sandbox*' -o -name '*fake*' -o -name '*demo*' | grep .; then
	failed=1
fi

# One plugin file, named alike by all three.
pc_plugin=$(sed -n 's/^plugin=\${libdir}\///p' "$prefix/$libdir/pkgconfig/poe-power.pc")
unit_plugin=$(sed -n 's/^ *--plugin \([^ ]*\).*/\1/p' "$prefix/$unitdir/poe-host.service")
# shellcheck disable=SC2086 # the launcher's words
host_plugin=$($launcher "$host" --help | sed -n 's/.*--plugin=PATH.*default: \([^)]*\)).*/\1/p')
if [ "$pc_plugin" != "$plugin_file" ] || [ "$(basename "$unit_plugin")" != "$plugin_file" ] ||
	[ "$host_plugin" != "$unit_plugin" ]; then
	echo "plugin named differently: pc '$pc_plugin', unit '$unit_plugin', host '$host_plugin'"
	failed=1
fi
[ "$failed" -eq 0 ] && echo "installed as expected"
exit "$failed"
