#!/bin/sh
# cmake --install three ways: with the configured prefix (under DESTDIR),
# with the prefix /usr given only at install time (under DESTDIR), and into
# a temporary prefix given only at install time. Each time every file is in
# its place, nothing of the tests or of the components asked for by name
# only, and the unit, the pkg-config file, the configuration's place and
# (where the host can run from its place) the host's defaults agree. Then the
# components by name.
# usage: check_install.sh CMAKE BUILD_DIR CONFIGURED_PREFIX LIBDIR INCLUDEDIR SBINDIR
#                         BINDIR SYSCONFDIR UNITDIR SYSUSERSDIR TMPFILESDIR
#                         DBUS_POLICYDIR PLUGIN_FILE WITH_UGPIO [LAUNCHER]
set -eu
cmake=$1 build=$2 configured=$3 libdir=$4 includedir=$5 sbindir=$6 bindir=$7
sysconfdir=$8 unitdir=$9
shift 9
sysusersdir=$1 tmpfilesdir=$2 policydir=$3 plugin_file=$4 with_ugpio=$5 launcher=${6:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
	echo "$*"
	failed=1
}

# The configuration directory GNUInstallDirs gives a prefix.
config_dir() {
	case "$sysconfdir" in
	/*) echo "$sysconfdir/poe-power" ;;
	*)
		case "$1" in
		/ | /usr) echo "/$sysconfdir/poe-power" ;;
		/opt/?*) echo "/$sysconfdir$1/poe-power" ;;
		*) echo "$1/$sysconfdir/poe-power" ;;
		esac
		;;
	esac
}
under() { case "$2" in /*) echo "$2" ;; *) echo "${1%/}/$2" ;; esac; }

# check_tree ROOT PREFIX RUN_HOST: ROOT is DESTDIR (or empty), PREFIX the
# prefix in use.
check_tree() {
	root=$1 prefix=$2 run_host=$3
	lib=$(under "$prefix" "$libdir")
	config=$(config_dir "$prefix")
	unit="$root$(under "$prefix" "$unitdir")/poe-host.service"
	for file in "$lib/$plugin_file" "$(under "$prefix" "$includedir")/poe_power_plugin.h" \
		"$lib/pkgconfig/poe-power.pc" "$lib/cmake/PoePower/PoePowerConfig.cmake" \
		"$(under "$prefix" "$sbindir")/poe-host" "$config/poe.conf.example"; do
		[ -e "$root$file" ] || fail "$prefix: not installed: $file"
	done
	[ -e "$unit" ] || fail "$prefix: not installed: $unit"
	# Nothing to link: a host loads the plugin and can unload it.
	[ ! -e "$root$lib/libpoe_power.so" ] || fail "$prefix: installed the link-time name"
	policy="$(under "$prefix" "$policydir")/poe-power.conf"
	for file in "$policy" "$(under "$prefix" "$sysusersdir")/poe-power.conf" \
		"$(under "$prefix" "$tmpfilesdir")/poe-power.conf"; do
		[ -e "$root$file" ] || fail "$prefix: not installed: $file"
	done
	# The unit's account is the one the policy names.
	unit_user=$(sed -n 's/^User=//p' "$unit")
	grep -q "<policy user=\"$unit_user\">" "$root$policy" ||
		fail "$prefix: the policy does not name the unit's account '$unit_user'"
	# Only by name: the stand-in libugpio, the simulator. Never tests or demo.
	found=$(find "${root:-/}${root:+/}${prefix#/}" -name 'libugpio*' -o -name 'ugpio.h' -o \
		-name 'poe-lldp-sim' -o -name '*sandbox*' -o -name '*fake*' -o -name '*demo*')
	[ -z "$found" ] || fail "$prefix: installed though not asked for:" $found

	pc="$root$lib/pkgconfig/poe-power.pc"
	pc_prefix=$(sed -n 's/^prefix=//p' "$pc")
	pc_plugin=$(sed -n 's/^plugin=//p' "$pc" | sed 's|^\${device_root}||')
	unit_plugin=$(sed -n 's/^ *--plugin \([^ ]*\).*/\1/p' "$unit")
	unit_config=$(sed -n 's/^ *--config \([^ ]*\).*/\1/p' "$unit")
	[ "$pc_prefix" = "$prefix" ] || fail "$prefix: pkg-config prefix is '$pc_prefix'"
	[ "$pc_plugin" = "$lib/$plugin_file" ] || fail "$prefix: pkg-config names '$pc_plugin'"
	[ "$unit_plugin" = "$lib/$plugin_file" ] || fail "$prefix: the unit loads '$unit_plugin'"
	[ "$unit_config" = "$config/poe.conf" ] || fail "$prefix: the unit reads '$unit_config'"
	# Without a configuration the unit is skipped, not restarted.
	grep -qx "ConditionPathExists=$config/poe.conf" "$unit" ||
		fail "$prefix: the unit does not wait for '$config/poe.conf'"
	if [ "$run_host" = yes ]; then
		# shellcheck disable=SC2086 # the launcher's words
		help=$($launcher "$root$(under "$prefix" "$sbindir")/poe-host" --help)
		host_plugin=$(printf '%s\n' "$help" | sed -n 's/.*--plugin=PATH.*default: \([^)]*\)).*/\1/p')
		host_config=$(printf '%s\n' "$help" | sed -n 's/.*--config=PATH.*default: \([^)]*\)).*/\1/p')
		[ "$host_plugin" = "$unit_plugin" ] || fail "$prefix: the host loads '$host_plugin'"
		[ "$host_config" = "$unit_config" ] || fail "$prefix: the host reads '$host_config'"
	fi
}

DESTDIR="$work/configured" "$cmake" --install "$build" >/dev/null
check_tree "$work/configured" "$configured" no

DESTDIR="$work/system" "$cmake" --install "$build" --prefix /usr >/dev/null
check_tree "$work/system" /usr no
case "$sysconfdir" in
/*) ;;
*) [ -e "$work/system/$sysconfdir/poe-power/poe.conf.example" ] ||
	fail "/usr: the configuration is not under /$sysconfdir" ;;
esac

"$cmake" --install "$build" --prefix "$work/elsewhere" >/dev/null
check_tree "" "$work/elsewhere" yes

# Components: the plugin alone, and those installed only by name.
"$cmake" --install "$build" --prefix "$work/plugin" --component plugin >/dev/null
plugin_only=$(cd "$work/plugin" && find . ! -type d | sort | tr '\n' ' ')
case "$plugin_only" in
"./$libdir/$plugin_file ./$libdir/libpoe_power.so."*" ") ;;
*) fail "component plugin installs: $plugin_only" ;;
esac
"$cmake" --install "$build" --prefix "$work/sim" --component simulator >/dev/null
[ -x "$work/sim/$bindir/poe-lldp-sim" ] || fail "component simulator lacks poe-lldp-sim"
"$cmake" --install "$build" --prefix "$work/ugpio" --component ugpio >/dev/null
if [ "$with_ugpio" = ON ]; then
	[ -e "$work/ugpio/$libdir/libugpio.so.1" ] || fail "component ugpio lacks libugpio.so.1"
	[ -e "$work/ugpio/$includedir/ugpio.h" ] || fail "component ugpio lacks ugpio.h"
elif [ -n "$(find "$work/ugpio" ! -type d)" ]; then
	fail "component ugpio installs something though the platform's libugpio is selected"
fi

[ "$failed" -eq 0 ] && echo "installed as expected"
exit "$failed"
