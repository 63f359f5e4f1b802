#!/bin/sh
# The ptest component of a cross build, installed into a stage as a recipe
# does (DESTDIR, prefix /usr), and its run-ptest run there with the build's
# emulator in front of each program. Fails on any FAIL: line, or when no
# case passed.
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
echo "run-ptest under '$emulator': $passed passed, $failed failed (exit $status)"
if [ "$status" -ne 0 ] || [ "$failed" -ne 0 ] || [ "$passed" -eq 0 ]; then
	grep -v '^PASS: ' "$build/ptest.log" | tail -n 40
	exit 1
fi
