#!/bin/sh
# Runs the integration suite once under valgrind's memcheck: every test
# program in tests/e2e and tests/lldp of a (non-sanitized) build, whole, one
# after the other. Fails on any memcheck error and on any block definitely or
# indirectly lost at exit, that is after the tests' plugin_exit.
# usage: memcheck.sh <build dir>
set -eu

build=$1
here=$(cd "$(dirname "$0")/.." && pwd)
logs="$build/memcheck"
rm -rf "$logs"
mkdir -p "$logs"

programs=""
for dir in "$build/tests/e2e" "$build/tests/lldp"; do
	[ -d "$dir" ] || continue
	for file in "$dir"/*; do
		[ -f "$file" ] && [ -x "$file" ] || continue
		case "$file" in *.so | *.so.*) continue ;; esac
		programs="$programs $file"
	done
done
[ -n "$programs" ] || { echo "no integration test programs under $build/tests" >&2; exit 1; }

failed=0
for program in $programs; do
	name=$(basename "$program")
	log="$logs/$name.log"
	status=0
	# --keep-debuginfo: the plugin is dlclose'd before the leak check, and
	# its frames must still be named in a report.
	valgrind --tool=memcheck --error-exitcode=99 \
		--leak-check=full --show-leak-kinds=definite,indirect \
		--errors-for-leak-kinds=definite,indirect \
		--keep-debuginfo=yes --num-callers=40 --gen-suppressions=all \
		--suppressions="$here/scripts/valgrind.supp" \
		--log-file="$log" "$program" >"$logs/$name.out" 2>&1 || status=$?
	summary=$(sed -n 's/^==[0-9]*== ERROR SUMMARY: //p' "$log" | tail -n 1)
	if [ "$status" -ne 0 ]; then
		echo "FAIL $name (exit $status): $summary; see $log" >&2
		failed=1
	else
		echo "ok   $name: $summary"
	fi
done
exit "$failed"
