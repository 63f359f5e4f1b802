#!/bin/sh
# The programs the ptest component installs hold no path of the source or
# build tree in their data, so they run anywhere. Source file names
# (__FILE__ in GoogleTest's messages) and debug information aside.
# usage: check_ptest_programs.sh OBJCOPY SOURCE_DIR BUILD_DIR PROGRAM...
set -eu
objcopy=$1 source=$2 build=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for program in "$@"; do
	"$objcopy" -O binary --only-section=.rodata "$program" "$work/rodata"
	for tree in "$source" "$build"; do
		if tr '\0' '\n' <"$work/rodata" | grep -F "$tree" |
			grep -qvE '\.(c|cc|cpp|h)$'; then
			echo "${program##*/} names $tree"
			failed=1
		fi
	done
done
[ "$failed" -eq 0 ] && echo "$# programs name no tree"
exit "$failed"
