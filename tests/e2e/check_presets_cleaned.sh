#!/bin/sh
# make clean removes the folder of every configure preset: each binaryDir of
# CMakePresets.json is in the folders its rm names.
# usage: check_presets_cleaned.sh MAKE SOURCE_DIR
set -eu
make_tool=$1 src=$2
# shellcheck disable=SC2016 # ${sourceDir} is the preset's own macro
dirs=$(sed -n 's|.*"binaryDir": *"${sourceDir}/\([^"]*\)".*|\1|p' "$src/CMakePresets.json")
[ -n "$dirs" ] || { echo "no binaryDir in $src/CMakePresets.json"; exit 1; }
removed=$("$make_tool" -s -n -C "$src" clean | tr -s ' \t' '\n')
failed=0
for dir in $dirs; do
	printf '%s\n' "$removed" | grep -qx "$dir" || {
		echo "make clean leaves $dir, the folder of a preset"
		failed=1
	}
done
# shellcheck disable=SC2086 # one line of folder names
[ "$failed" -eq 0 ] && echo "make clean removes every preset's folder:" $dirs
exit "$failed"
