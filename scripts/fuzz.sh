#!/bin/sh
# Runs every libFuzzer target of a fuzz build for the same time, all at
# once, each from its seed corpus in fuzz/corpus/<target>/ (new inputs go to
# a work corpus in the build tree, never into the repository). Fails when a
# target reports a crash, a leak, a time-out or any sanitizer finding.
# usage: fuzz.sh <fuzz build dir> <seconds per target>
set -eu

build=$1
seconds=$2
here=$(cd "$(dirname "$0")/.." && pwd)
work="$build/fuzz-runs"
rm -rf "$work"
mkdir -p "$work"

targets=$(cd "$build/fuzz" && ls fuzz_* 2>/dev/null | grep -v '\.' || true)
[ -n "$targets" ] || { echo "no fuzz targets in $build/fuzz" >&2; exit 1; }

# Leaks and undefined behaviour end a run like a crash does.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# GLib's slice allocator would hide a leaked GVariant or GError from the
# leak checker.
export G_SLICE=always-malloc G_DEBUG=gc-friendly

pids=""
for exe in $targets; do
	name=${exe#fuzz_}
	mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
	set -- -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
		-artifact_prefix="$work/$name/artifacts/"
	[ -f "$here/fuzz/dict/$name.dict" ] && set -- "$@" -dict="$here/fuzz/dict/$name.dict"
	seeds="$here/fuzz/corpus/$name"
	[ -d "$seeds" ] || seeds=""
	"$build/fuzz/$exe" "$@" "$work/$name/corpus" $seeds >"$work/$name/log" 2>&1 &
	pids="$pids $!:$name"
done

failed=0
for entry in $pids; do
	pid=${entry%%:*}
	name=${entry#*:}
	status=0
	wait "$pid" || status=$?
	runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name/log" | tail -n 1)
	if [ "$status" -ne 0 ] ||
		grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|property violated' \
			"$work/$name/log"; then
		echo "FAIL $name (exit $status); log: $work/$name/log" >&2
		grep -E 'ERROR|runtime error|property violated|SUMMARY' "$work/$name/log" | head -n 20 >&2
		failed=1
	else
		echo "ok   $name: ${runs:-?} runs in ${seconds}s"
	fi
done
exit "$failed"
