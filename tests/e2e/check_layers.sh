#!/bin/sh
# The folders of src/ are layers, lowest first; a file may include its own
# folder's headers and those of folders below it, never one above. Every
# folder of src/ must be in the list, so that a new one gets its place.
# usage: check_layers.sh SRC_DIR
set -eu
src=$1
layers="core history budget detection lldp status plugin"

rank() {
	i=0
	for layer in $layers; do
		[ "$layer" = "$1" ] && { echo "$i"; return; }
		i=$((i + 1))
	done
	echo -1
}

failed=0
for dir in "$src"/*/; do
	folder=$(basename "$dir")
	own=$(rank "$folder")
	if [ "$own" -lt 0 ]; then
		echo "src/$folder/ has no place in the layers ($layers)"
		failed=1
		continue
	fi
	# One line per include of a folder: file:line:folder
	hits=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' \
		-r --include='*.h' --include='*.cpp' --include='*.c' "$dir" |
		sed -E 's|^([^:]*):([0-9]+):[^"]*"([^"/]+)/.*|\1:\2:\3|' || true)
	for hit in $hits; do
		target=${hit##*:}
		where=${hit%:*}
		other=$(rank "$target")
		if [ "$other" -lt 0 ] && [ -d "$src/$target" ]; then
			echo "${where#"$src"/}: includes src/$target/, which has no place in the layers"
			failed=1
		elif [ "$other" -gt "$own" ]; then
			echo "${where#"$src"/}: $folder includes $target, a layer above it"
			failed=1
		fi
	done
done
[ "$failed" -eq 0 ] && echo "every include of src/ points down ($layers)"
exit "$failed"
