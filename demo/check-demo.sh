#!/usr/bin/env bash
# Runs the demo's scenario without pauses and checks its timeline: the
# budget steps in order, one host event per change, a clean exit.
# usage: check-demo.sh RUN-DEMO [options for it]
set -uo pipefail

run_demo=$1
shift
# Skipped (CTest's SKIP_RETURN_CODE) where there is no private bus to run on.
if ! command -v dbus-daemon >/dev/null; then
	echo "check-demo: skipped: dbus-daemon is not installed: no private bus"
	exit 77
fi
output=$(mktemp)
trap 'rm -f "$output"' EXIT

"$run_demo" --pace 0 "$@" >"$output" 2>&1
code=$?
cat "$output"
if [ "$code" -ne 0 ]; then
	echo "check-demo: the demo exited with $code" >&2
	exit 1
fi

# The timeline without its time column.
mapfile -t lines < <(sed -E 's/^ *[0-9]+\.[0-9]{2}s  //' "$output")

# Glob patterns, each to be found after the one before it.
expected=(
	'sysfs   class = 3'
	'host    budget extra=8.5W'
	'host    start class=3 hw=3 lldp=-1 requested=25.5W received=13.0W status=2 shortfall="Class 3 power: PTZ slowed, heater off" extra=8.5W history=0'
	'host    link'
	'lldpd   call SetPoeRequested 255'
	'lldpd   reply GetPoeInfo (true, 2, 129, 255, false, 0)'
	'host    change class=3 hw=3 lldp=3 requested=25.5W received=12.9W status=2 shortfall="Minimal power: video only, PTZ and heater off" extra=8.5W history=0'
	'lldpd   signal PoeStable (255,)'
	'host    change class=4 hw=3 lldp=4 requested=25.5W received=25.5W status=0 shortfall="" extra=8.5W history=0'
	'host    budget extra=21.0W'
	'sysfs   power_allowed <- "25500" (mW)'
	'lldpd   signal PoeStable (200,)'
	'syslog  Requested 25.5 W, Received 20.0 W, Negotiation type: SW'
	'host    change class=4 hw=3 lldp=4 requested=25.5W received=20.0W status=2 shortfall="Reduced power: heater off" extra=21.0W history=1'
	'host    budget extra=15.5W'
	'sysfs   power_allowed <- "20000" (mW)'
	'host    change class=4 hw=3 lldp=4 requested=25.5W received=25.5W status=0 shortfall="" extra=15.5W history=1'
	'host    budget extra=21.0W'
	'sysfs   power_allowed <- "25500" (mW)'
	'        the host called plugin_exit, unloaded the plugin and exited with 0'
	'history SW  20.0 W  [A-Z][a-z][a-z] [A-Z][a-z][a-z] [ 0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] [0-9][0-9][0-9][0-9]'
	'demo finished in *'
)

failed=0
at=0
for want in "${expected[@]}"; do
	while [ "$at" -lt "${#lines[@]}" ] && [[ ${lines[at]} != $want ]]; do
		at=$((at + 1))
	done
	if [ "$at" -ge "${#lines[@]}" ]; then
		echo "check-demo: not found in order: $want" >&2
		failed=1
		break
	fi
	at=$((at + 1))
done

count() { printf '%s\n' "${lines[@]}" | grep -c "^$1" || true; }
# A slow run may see the plugin ask the unsettled daemon again before the
# switch grants the power: one more change each time, the budget unchanged.
got=$(count "host    change")
if [ "$got" -lt 4 ]; then
	echo "check-demo: host    change lines: $got, expected at least 4" >&2
	failed=1
fi
for event in "host    budget :4" "host    start :1" "history :1"; do
	want=${event##*:} got=$(count "${event%:*}")
	if [ "$got" -ne "$want" ]; then
		echo "check-demo: ${event%:*}lines: $got, expected $want" >&2
		failed=1
	fi
done
exit "$failed"
