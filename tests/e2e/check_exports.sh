#!/bin/sh
# Compares the defined dynamic symbols of a library with an expected list,
# both ways: nothing missing, nothing extra.
# usage: check_exports.sh NM LIBRARY EXPECTED_LIST
set -eu
nm_tool=$1 library=$2 expected=$3
actual=$("$nm_tool" -D --defined-only "$library" | awk 'NF >= 3 { print $3 }' | sed 's/@.*//' | sort -u)
want=$(sort -u "$expected")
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
