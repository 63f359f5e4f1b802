#!/bin/sh
# The table under "## The exports" in docs/architecture.md says which file
# defines each export: every name of the version script is in one row, and
# the file of its row defines it (a line that opens with extern "C").
# usage: check_export_homes.sh SOURCE_DIR VERSION_SCRIPT
set -eu
root=$1 script=$2
doc=$root/docs/architecture.md
want=$(sed -n '/global:/,/local:/ s/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\)[[:space:]]*;[[:space:]]*$/\1/p' \
	"$script")
# Rows "| `name`, `name` | `src/folder/file.cpp` |" of that section alone.
rows=$(sed -n '/^## The exports$/,/^## /p' "$doc" | grep -E '^\| `[a-z_]+`.*\| `src/[^`]+` \|$' || true)
if [ -z "$rows" ]; then
	echo "docs/architecture.md has no table of the exports' files"
	exit 1
fi
failed=0
for name in $want; do
	homes=$(printf '%s\n' "$rows" | grep -F "\`$name\`" | sed -E 's/.*\| `(src\/[^`]+)` \|$/\1/' || true)
	count=$(printf '%s' "$homes" | grep -c . || true)
	if [ "$count" -ne 1 ]; then
		echo "$name: in $count rows of the exports' table, not one"
		failed=1
	elif ! grep -qE "^extern \"C\" .*[ *]$name\(" "$root/$homes"; then
		echo "$name: not defined in $homes, where docs/architecture.md says"
		failed=1
	fi
done
[ "$failed" -eq 0 ] && echo "each export is defined where docs/architecture.md says"
exit "$failed"
