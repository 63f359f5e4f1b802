#!/bin/sh
# The installed unit's sandbox as systemd rates it: an overall exposure
# below 5.0 (systemd-analyze security, offline, on the unit file).
# usage: check_unit_exposure.sh CMAKE BUILD_DIR UNITDIR
set -eu
cmake=$1 build=$2 unitdir=$3

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
unit=$prefix/$unitdir/poe-host.service

report=$(systemd-analyze security --offline=yes --no-pager "$unit" 2>&1) || {
	printf '%s\n' "$report"
	exit 1
}
printf '%s\n' "$report" | grep '✗' || true
level=$(printf '%s\n' "$report" | sed -n 's/.*Overall exposure level for poe-host.service: \([0-9.]*\).*/\1/p')
if [ -z "$level" ]; then
	printf '%s\n' "$report"
	echo "no exposure level in the report"
	exit 1
fi
echo "exposure $level"
awk -v level="$level" 'BEGIN { exit !(level < 5.0) }' || {
	echo "exposure $level is not below 5.0"
	exit 1
}
