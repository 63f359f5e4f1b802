#!/bin/sh
# The ptest component of a cross build, installed into a stage as a recipe
# does (DESTDIR, prefix /usr), and its run-ptest run there with the build's
# emulator in front of each program. Fails on any FAIL: line, when no case
# passed, or when the PASS: and SKIP: lines are not every case the programs
# list (--gtest_list_tests).
# usage: cross-ptest.sh BUILD_DIR
set -eu
build=$1
stage=$build/ptest-stage
rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" --prefix /usr --component ptest >/dev/null
run=$(find "$stage" -name run-ptest)
[ -n "$run" ] || { echo "the ptest component has no run-ptest"; exit 1; }
emulator=$(sed -n 's/^CMAKE_CROSSCOMPILING_EMULATOR:[A-Z]*=//p' "$build/CMakeCache.txt" | tr ';' ' ')
status=0
POE_PTEST_LAUNCHER=$emulator sh "$run" >"$build/ptest.log" 2>&1 || status=$?
passed=$(grep -c '^PASS: ' "$build/ptest.log" || true)
failed=$(grep -c '^FAIL: ' "$build/ptest.log" || true)
skipped=$(grep -c '^SKIP: ' "$build/ptest.log" || true)
listed=0
for program in "$(dirname "$run")"/tests/*; do
	[ -f "$program" ] && [ -x "$program" ] || continue
	# shellcheck disable=SC2086 # the emulator's words
	cases=$($emulator "$program" --gtest_list_tests | grep -c '^  ' || true)
	listed=$((listed + cases))
done
echo "run-ptest under '$emulator': $passed passed, $skipped skipped, $failed failed" \
	"of $listed cases (exit $status)"
if [ "$passed" -ne 0 ] && [ "$((passed + skipped + failed))" -ne "$listed" ]; then
	echo "run-ptest reported $((passed + skipped + failed)) cases, the programs list $listed"
	status=1
fi
if [ "$status" -ne 0 ] || [ "$failed" -ne 0 ] || [ "$passed" -eq 0 ]; then
	grep -v '^PASS: ' "$build/ptest.log" | tail -n 40
	exit 1
fi
