#!/usr/bin/env bash
# The end-to-end demonstration: a simulated class 3 camera negotiating its
# power over LLDP. A private system bus, the simulated LLDP daemon, a
# sysfs-like tree, the reference host and a build of the plugin whose fixed
# paths lie in SANDBOX; the scenario is told as a timeline.
#
# usage: run-demo.sh --host PROGRAM --sim PROGRAM --plugin LIBRARY
#                    --sandbox DIR [--pace SECONDS] [--launcher "WORDS"]
#
# SANDBOX is the directory the plugin was built for: its negotiation history
# lives in SANDBOX/persistent/wattd/. --pace pauses between scenes, for
# reading (0 for none); --launcher runs the target programs (host and
# simulator) through an emulator in a cross build.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
host_program="" sim_program="" plugin="" sandbox="" pace=1.5 launcher=""
while [ $# -gt 0 ]; do
	[ $# -ge 2 ] || { echo "run-demo.sh: $1 needs a value" >&2; exit 2; }
	case $1 in
	--host) host_program=$2 ;;
	--sim) sim_program=$2 ;;
	--plugin) plugin=$2 ;;
	--sandbox) sandbox=$2 ;;
	--pace) pace=$2 ;;
	--launcher) launcher=$2 ;;
	*) echo "run-demo.sh: unknown argument: $1" >&2; exit 2 ;;
	esac
	shift 2
done
if [ -z "$host_program" ] || [ -z "$sim_program" ] || [ -z "$plugin" ] || [ -z "$sandbox" ]; then
	echo "usage: run-demo.sh --host PROGRAM --sim PROGRAM --plugin LIBRARY --sandbox DIR" \
		"[--pace SECONDS] [--launcher WORDS]" >&2
	exit 2
fi
read -ra run_target <<<"$launcher"

timeout=10  # seconds for any one awaited event
user=$(id -un)
start_us=${EPOCHREALTIME//[.,]/}

work=$(mktemp -d "${TMPDIR:-/tmp}/poe-demo.XXXXXX")
sysfs=$work/sys
class_attr=$sysfs/class/poe/pd0/class
allowed_attr=$sysfs/devices/camera/power_allowed
history=$sandbox/persistent/wattd/negotiation_log
bus_pid="" sim_pid="" host_pid=""

stop_process() {  # pid: SIGTERM to one of ours, then reap it
	[ -n "$1" ] || return 0
	kill -TERM "$1" 2>/dev/null || true
	wait "$1" 2>/dev/null || true
}
cleanup() {
	stop_process "$host_pid"
	stop_process "$sim_pid"
	stop_process "$bus_pid"
	rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the timeline -----------------------------------------------------------

stamp() {
	local us=$((${EPOCHREALTIME//[.,]/} - start_us))
	printf '%3d.%02ds' $((us / 1000000)) $((us % 1000000 / 10000))
}
show() { printf '%s  %-7s %s\n' "$(stamp)" "$1" "$2"; }
note() { show "" "$1"; }
scene() {  # title [now]: "now" for a scene already under way, shown at once
	# The pause is for the reader only; nothing waits on it.
	[ "$pace" = 0 ] || [ "${2:-}" = now ] || sleep "$pace"
	printf '\n%s  == %s\n' "$(stamp)" "$1"
}
fail() {
	printf '\ndemo FAILED: %s\n' "$1" >&2
	local file
	for file in "$sandbox/host.log" "$sandbox/lldpd.log" "$sandbox/bus.log"; do
		[ -s "$file" ] || continue
		echo "last lines of $file:" >&2
		tail -n 15 "$file" >&2
	done
	exit 1
}

# The host and the simulator print into one pipe, a whole line per write, so
# the timeline keeps the order in which things happened. The host's lines
# are its events ("budget", "start", "change", "link", and "reload" and
# "idle" around a reload) and, with --foreground, its
# copy of the system log ("poe-host[pid]: ..."); every other line is the
# simulator's.
next_line() {  # [timeout]: reads, records and shows one line; 1 at time-out
	local raw
	read -r -t "${1:-$timeout}" raw <&"$events" || return 1
	line=$raw
	case $raw in
	"poe-host["*"]: "*)
		printf '%s\n' "$raw" >>"$sandbox/host.log"
		source=syslog
		line=${raw#poe-host\[*\]: }
		case $line in
		"extra power "* | starting* | stopping* | stopped) return 0 ;;  # the host's own
		esac
		;;
	"budget "* | "start "* | "change "* | link | "reload "* | idle)
		printf '%s\n' "$raw" >>"$sandbox/host.log"
		source=host
		;;
	*)
		printf '%s\n' "$raw" >>"$sandbox/lldpd.log"
		source=lldpd
		;;
	esac
	show "$source" "$line"
}

expect() {  # source prefix: reads until that source prints a line so starting
	while next_line; do
		if [ "$source" = "$1" ]; then
			case $line in "$2"*) return 0 ;; esac
		fi
	done
	fail "no \"$2\" from the $1 within ${timeout}s"
}

# What the plugin wrote to the allowed-power attribute since last shown. A
# regular file stands in for the sysfs attribute, which takes each write
# whole: the plugin writes at its stream's position, so new text follows old.
allowed_shown=0
show_allowed() {
	local size text
	size=$(stat -c %s "$allowed_attr")
	[ "$size" -gt "$allowed_shown" ] || return 0
	text=$(tail -c +$((allowed_shown + 1)) "$allowed_attr")
	allowed_shown=$size
	show sysfs "power_allowed <- \"$text\" (mW)"
}

bus_call() {  # destination path method [arguments...]
	gdbus call --address "$bus_address" --dest "$1" --object-path "$2" --method "$3" "${@:4}"
}

# Runs one step of the simulated daemon through its control interface.
sim_step() {
	bus_call com.vexo.linkneg /com/vexo/linknegd com.vexo.linkneg.Sim.Run "$1" >/dev/null ||
		fail "the simulator refused \"$1\""
}

# --- set-up -----------------------------------------------------------------

getent group "$user" >/dev/null ||
	fail "the plugin gives its history to the user and the group of the same name; there is no group \"$user\""

rm -rf "$sandbox/persistent" "$sandbox"/*.log
mkdir -p "$sandbox/persistent" "$(dirname "$class_attr")" "$(dirname "$allowed_attr")"
printf '3\n' >"$class_attr"
: >"$allowed_attr"
sed "s|@SYSFS@|$sysfs|g" "$here/camera.conf.in" >"$work/camera.conf"

echo "PoE power plugin: a simulated class 3 camera asks its switch for 25.5 W over LLDP"
echo "  plugin   $plugin"
echo "  history  $history"
echo "  logs     $sandbox/host.log, $sandbox/lldpd.log"

mkfifo "$work/bus.address" "$work/events"
# Read and write: the writers that come and go never see the pipe closed.
exec {events}<>"$work/events"
dbus-daemon --config-file="$here/bus.conf" --address="unix:path=$work/bus" \
	--nofork --nosyslog --print-address=3 3>"$work/bus.address" 2>"$sandbox/bus.log" &
bus_pid=$!
read -r -t "$timeout" bus_address <"$work/bus.address" || fail "the private bus did not start"
export DBUS_SYSTEM_BUS_ADDRESS=$bus_address

# --- the scenario -----------------------------------------------------------

scene "0. A private system bus and the LLDP daemon (simulated)"
show bus "$bus_address"
# Its first answer will be 12.9 W allocated, not yet stable.
"${run_target[@]}" "$sim_program" --address "$bus_address" \
	--step "allocation 12.9" >&"$events" 2>&1 &
sim_pid=$!
expect lldpd "ready "

scene "1. A class 3 camera starts: the hardware grants 13.0 W"
show sysfs "class = $(cat "$class_attr")"
"${run_target[@]}" "$host_program" --plugin "$plugin" --config "$work/camera.conf" \
	--user "$user" --foreground >&"$events" 2>&1 &
host_pid=$!
expect host budget
note "the first extra power: 13.0 W less the idle power of 4.5 W"
expect host start

scene "2. The LLDP request for 25.5 W; the allocation is not settled yet" now
expect syslog "Added signal to handle change in poe allocation"
expect host change
note "the budget stays at the hardware's until the daemon settles it; the plugin asks again after 1 s, 2 s, 4 s ..."

scene "3. The switch grants 25.5 W: PoeStable raises the budget (class 4)"
sim_step "allocate 25.5"
sim_step "stable on"
expect host change
expect host budget
show_allowed

scene "4. The switch cuts the allocation to 20.0 W, below the request"
sim_step "allocate 20"
expect host change
expect host budget
show_allowed
note "a lost allocation: recorded in the history; status and shortfall message follow"

scene "5. Recovery: 25.5 W again"
sim_step "allocate 25.5"
expect host change
expect host budget
show_allowed

scene "6. Shut-down (SIGTERM) and the negotiation history"
kill -TERM "$host_pid"
code=0
wait "$host_pid" || code=$?
host_pid=""
# The host is gone: all it printed is in the pipe.
while read -r -t 0 -u "$events"; do next_line; done
[ "$code" -eq 0 ] || fail "the host exited with $code"
note "the host called plugin_exit, unloaded the plugin and exited with 0"
[ -f "$history" ] || fail "no negotiation history at $history"
while IFS=$'\t' read -r type power when; do
	show history "$type  $power W  $when"
done <"$history"

kill -TERM "$sim_pid"
wait "$sim_pid" || fail "the simulator failed"
sim_pid=""
printf '\ndemo finished in %s\n' "$(stamp)"
