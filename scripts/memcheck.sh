#!/bin/sh
# Runs the integration suite once under valgrind's memcheck: every test
# program in tests/e2e and tests/lldp of a (non-sanitized) build. An LLDP
# GoogleTest program runs one case per process, as CTest runs it (a case
# needs a process of its own: one system bus connection per process). Fails on any memcheck error and on any block
# definitely or indirectly lost at exit, that is after the case's
# plugin_exit.
# usage: memcheck.sh <build dir> [jobs]
set -eu

if [ "${1:-}" = "--one" ]; then
	# One process under valgrind: --one <log dir> <suppressions> <program> [filter]
	logs=$2 supp=$3 program=$4 filter=${5:-}
	name=$(basename "$program")${filter:+.$(echo "$filter" | tr / _)}
	set -- "$program"
	[ -n "$filter" ] && set -- "$program" --gtest_filter="$filter"
	status=0
	# --keep-debuginfo: a plugin that is dlclose'd before the leak check
	# must still have its frames named in a report.
	valgrind --tool=memcheck --error-exitcode=99 \
		--leak-check=full --show-leak-kinds=definite,indirect \
		--errors-for-leak-kinds=definite,indirect \
		--keep-debuginfo=yes --num-callers=40 --gen-suppressions=all \
		--suppressions="$supp" --log-file="$logs/$name.log" \
		"$@" >"$logs/$name.out" 2>&1 || status=$?
	if [ "$status" -ne 0 ]; then
		summary=$(sed -n 's/^==[0-9]*== ERROR SUMMARY: //p' "$logs/$name.log" | tail -n 1)
		echo "FAIL $name (exit $status): $summary; see $logs/$name.log" >&2
		exit 1
	fi
	exit 0
fi

build=$1
jobs=${2:-$(nproc)}
here=$(cd "$(dirname "$0")/.." && pwd)
logs="$build/memcheck"
rm -rf "$logs"
mkdir -p "$logs"

# tests/e2e: each program whole, one after the other (their cases share a
# sandbox). tests/lldp: one process per case, side by side.
programs() {
	for program in "$1"/*; do
		[ -f "$program" ] && [ -x "$program" ] || continue
		case "$program" in *.so | *.so.*) continue ;; esac
		echo "$program"
	done
}

whole="$logs/whole"
cases="$logs/cases"
: >"$whole"
: >"$cases"
[ -d "$build/tests/e2e" ] && programs "$build/tests/e2e" >>"$whole"
if [ -d "$build/tests/lldp" ]; then
	for program in $(programs "$build/tests/lldp"); do
		names=$("$program" --gtest_list_tests 2>/dev/null |
			awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }' || true)
		if [ -z "$names" ]; then
			echo "$program" >>"$whole"
		else
			for name in $names; do
				echo "$program $name" >>"$cases"
			done
		fi
	done
fi
total=$(($(wc -l <"$whole") + $(wc -l <"$cases")))
[ "$total" -gt 0 ] || { echo "no integration test programs under $build/tests" >&2; exit 1; }

echo "memcheck: $total processes, up to $jobs at a time; logs in $logs"
supp="$here/scripts/valgrind.supp"
failed=0
xargs -P 1 -L 1 sh "$0" --one "$logs" "$supp" <"$whole" || failed=1
xargs -P "$jobs" -L 1 sh "$0" --one "$logs" "$supp" <"$cases" || failed=1
if [ "$failed" -ne 0 ]; then
	echo "memcheck: errors or lost blocks found" >&2
	exit 1
fi
echo "memcheck: all $total clean (0 errors, 0 bytes definitely or indirectly lost)"
