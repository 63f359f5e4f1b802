#!/bin/sh
# Runs every test program CTest runs, once under valgrind's memcheck, with
# the programs they start (the simulator, poe-host), except those whose
# cases carry the label slow (they wait for real minutes; the dev build
# runs them). Not dbus-daemon or
# the Prometheus tools (Go programs, which memcheck cannot follow), and
# not the crash test's child: it is killed at random, never reaches a leak
# check, and would be started under valgrind 200 times. GLib's slice
# allocator is off, so that a leaked GVariant or GError is a lost block like
# any other. Fails on any memcheck error and on any block definitely or
# indirectly lost at a process's exit.
#
# A program runs whole, all its cases in one process; programs side by side,
# but those that share a CTest resource lock (a sandbox) one after another.
# usage: memcheck.sh <build dir> [jobs]
set -eu

if [ "${1:-}" = "--one" ]; then
	# One line of the job list: --one <log dir> <suppressions> <dir> <program>...
	logs=$2 supp=$3 dir=$4
	shift 4
	failed=0
	for program in "$@"; do
		name=$(basename "$program")
		status=0
		# --keep-debuginfo: a plugin that is dlclose'd before the leak check
		# must still have its frames named in a report. No test forks
		# without an exec, so a fork's own output is only noise.
		(cd "$dir" && valgrind --tool=memcheck --error-exitcode=99 \
			--trace-children=yes --child-silent-after-fork=yes --vgdb=no \
			--trace-children-skip='*/dbus-daemon,*/history_crash_child,*/prometheus-node-exporter,*/node_exporter,*/promtool' \
			--leak-check=full --show-leak-kinds=definite,indirect \
			--errors-for-leak-kinds=definite,indirect \
			--keep-debuginfo=yes --num-callers=40 --gen-suppressions=all \
			--suppressions="$supp" --log-file="$logs/$name.%p.log" \
			"$program") >"$logs/$name.out" 2>&1 || status=$?
		# A child's errors fail its own process, which the test may not
		# look at (a killed child writes no summary, which is fine).
		bad=$(grep -l '^==[0-9]*== ERROR SUMMARY: [1-9]' "$logs/$name".*.log 2>/dev/null || true)
		if [ "$status" -ne 0 ] || [ -n "$bad" ]; then
			echo "FAIL $name (exit $status); see $logs/$name.out" \
				"${bad:+and $(echo $bad)}" >&2
			failed=1
		fi
	done
	exit "$failed"
fi

build=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}
here=$(cd "$(dirname "$0")/.." && pwd)
logs="$build/memcheck"
rm -rf "$logs"
mkdir -p "$logs"
# Some tests run the host and bus peers as other accounts; their logs must
# still be written.
chmod 1777 "$logs"

# One job per line: "<working dir> <program>...", the programs of one lock
# together, those with a longer CTest timeout (the real timers) first.
# CTest's own list, so that a new test program is never left out.
list="$logs/jobs"
ctest --test-dir "$build" --show-only=json-v1 | jq -r --arg build "$build/" '
	[.tests[]
	 | select(.command[0] | startswith($build))
	 | select([(.properties // [])[] | select(.name == "LABELS") | .value[]]
		  | index("slow") | not)
	 | .command[0] as $program | (.properties // []) as $p
	 | {program: $program,
	    dir: ([$p[] | select(.name == "WORKING_DIRECTORY") | .value] | first // $build),
	    lock: ([$p[] | select(.name == "RESOURCE_LOCK") | .value[0]] | first // $program),
	    timeout: ([$p[] | select(.name == "TIMEOUT") | .value] | first // 0)}]
	| unique_by(.program) | group_by(.lock)
	| sort_by(-(map(.timeout) | max))[]
	| "\(.[0].dir) \(map(.program) | join(" "))"' >"$list"
total=$(wc -w <"$list")
total=$((total - $(wc -l <"$list")))
[ "$total" -gt 0 ] || { echo "no test programs in $build" >&2; exit 1; }

echo "memcheck: $total programs, up to $jobs at a time; logs in $logs"
export G_SLICE=always-malloc G_DEBUG=gc-friendly
# The tests that bound a time on the device give valgrind room.
export POE_TEST_TIME_SCALE=20
supp="$here/scripts/valgrind.supp"
if ! xargs -P "$jobs" -L 1 sh "$0" --one "$logs" "$supp" <"$list"; then
	echo "memcheck: errors or lost blocks found" >&2
	exit 1
fi
echo "memcheck: all $total clean (0 errors, 0 bytes definitely or indirectly lost)"
