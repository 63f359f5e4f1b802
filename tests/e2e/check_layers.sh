#!/bin/sh
# The folders of src/ are layers, lowest first. A file may reach its own
# folder and the folders below it, never one above: by an include, by a
# declaration in an upper folder's namespace, or by naming a C function that
# an upper folder defines. Every folder of src/ must be in the list, so that
# a new one gets its place. The plugin's record (core/state.h) is in parts,
# each named for the one folder that touches it; what the queries answer
# is core's, written through its setters.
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

# The lines of the folder's sources, "file:line:text", with // comments cut.
code_of() {
	grep -rn '' --include='*.h' --include='*.cpp' --include='*.c' "$1" |
		sed -E 's|//.*$||'
}

failed=0
fail() {
	echo "$1"
	failed=1
}

# Passes its input on, and fails when there is any.
none_or_report() {
	out=$(cat)
	[ -z "$out" ] || { printf '%s\n' "$out"; return 1; }
}

# C functions (exports and GLib callbacks) by the folder that defines them:
# "name folder" per line.
homes=$(for dir in "$src"/*/; do
	folder=$(basename "$dir")
	grep -rhoE '^extern "C" [^(]*[^A-Za-z0-9_(]([A-Za-z_][A-Za-z0-9_]*)\(' \
		--include='*.cpp' --include='*.c' "$dir" |
		sed -E 's/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)\($/\1/' |
		sed "s|\$| $folder|"
done | sort -u)

for dir in "$src"/*/; do
	folder=$(basename "$dir")
	own=$(rank "$folder")
	if [ "$own" -lt 0 ]; then
		fail "src/$folder/ has no place in the layers ($layers)"
		continue
	fi
	code=$(code_of "$dir")

	# Includes: file:line:folder
	hits=$(printf '%s\n' "$code" |
		grep -E '^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' |
		sed -E 's|^([^:]*):([0-9]+):[^"]*"([^"/]+)/.*|\1:\2:\3|' || true)
	for hit in $hits; do
		target=${hit##*:}
		where=${hit%:*}
		other=$(rank "$target")
		if [ "$other" -lt 0 ] && [ -d "$src/$target" ]; then
			fail "${where#"$src"/}: includes src/$target/, which has no place in the layers"
		elif [ "$other" -gt "$own" ]; then
			fail "${where#"$src"/}: $folder includes $target, a layer above it"
		fi
	done

	for layer in $layers; do
		[ "$(rank "$layer")" -gt "$own" ] || continue
		# A declaration in, or a name from, an upper folder's namespace.
		printf '%s\n' "$code" |
			grep -E "namespace[[:space:]]+poe::$layer\\b|\\b(poe::)?$layer::[A-Za-z_]" |
			cut -d: -f1 | sort -u | while read -r file; do
				echo "${file#"$src"/}: $folder declares or names poe::$layer, a layer above it"
			done
	done | none_or_report || failed=1

	# A C function of an upper folder, declared or called.
	printf '%s\n' "$homes" | while read -r name home; do
		[ -n "$name" ] || continue
		[ "$(rank "$home")" -gt "$own" ] || continue
		printf '%s\n' "$code" | grep -E "[^A-Za-z0-9_]$name[[:space:]]*\\(" |
			sed -E 's|^([^:]*):([0-9]+):.*|\1:\2|' | while read -r where; do
				echo "${where#"$src"/}: $folder reaches $name of src/$home/, a layer above it"
			done
	done | none_or_report || failed=1

	# The record's parts: file:line:part
	parts=$(printf '%s\n' "$code" | grep -oE '^[^:]*:[0-9]+:|g_state\.[A-Za-z_]+' |
		awk '/^[^:]*:[0-9]+:$/ { where = $0; next } { sub("g_state.", ""); print where $0 }' ||
		true)
	for hit in $parts; do
		part=${hit##*:}
		where=${hit%:*}
		owner=$part
		[ "$part" = answers ] && owner=core
		if [ "$(rank "$owner")" -lt 0 ]; then
			fail "${where#"$src"/}: g_state.$part is no part of the record, each named for its folder"
		elif [ "$owner" != "$folder" ]; then
			fail "${where#"$src"/}: $folder touches g_state.$part, which only src/$owner/ may"
		fi
	done
done
[ "$failed" -eq 0 ] &&
	echo "every include, declaration and C function of src/ points down ($layers);" \
		"each part of the record is touched by its own folder alone"
exit "$failed"
