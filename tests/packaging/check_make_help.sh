#!/bin/sh
# make help lists every .PHONY target of the Makefile, each with its text.
# usage: check_make_help.sh SOURCE_DIR
set -eu
cd "$1"
phony=$(sed -n '/^\.PHONY:/,/[^\\]$/p' Makefile | tr -d '\\' | sed 's/\.PHONY://' |
	tr -s ' \t' '\n' | grep . | sort)
help=$(make -s --no-print-directory help)
failed=0
for target in $phony; do
	printf '%s\n' "$help" | grep -Eq "^  $target +[^ ]" ||
		{ echo "make help does not describe $target"; failed=1; }
done
[ "$failed" -eq 0 ] && echo "make help describes $(printf '%s\n' "$phony" | grep -c .) targets"
exit "$failed"
