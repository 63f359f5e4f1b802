#!/bin/sh
# Compares the defined dynamic symbols of a library with the global names of
# its linker version script, both ways: nothing missing, nothing extra.
# usage: check_exports.sh NM LIBRARY VERSION_SCRIPT
set -eu
nm_tool=$1 library=$2 script=$3
actual=$("$nm_tool" -D --defined-only "$library" | awk 'NF >= 3 { print $3 }' | sed 's/@.*//' | sort -u)
want=$(sed -n '/global:/,/local:/ s/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\)[[:space:]]*;[[:space:]]*$/\1/p' \
	"$script" | sort -u)
if [ -z "$want" ]; then
	echo "no global names in $script"
	exit 1
fi
missing=$(printf '%s\n' "$want" | while read -r name; do
	printf '%s\n' "$actual" | grep -qx "$name" || echo "$name"; done)
extra=$(printf '%s\n' "$actual" | while read -r name; do
	printf '%s\n' "$want" | grep -qx "$name" || echo "$name"; done)
if [ -n "$missing$extra" ]; then
	[ -z "$missing" ] || printf 'missing export: %s\n' $missing
	[ -z "$extra" ] || printf 'unexpected export: %s\n' $extra
	exit 1
fi
echo "exports match: $(printf '%s\n' "$actual" | wc -l) symbols"
