#!/bin/sh
# The tree with the oldest CMake we support, Debian 11's 3.18, and with
# Debian 11's pkg-config 0.29 beside the system's pkgconf for the consumer
# test. Both are unpacked under DIR/tools (scripts/fetch-bullseye.sh), never
# installed. Then:
# - the whole tree is configured, built and its suite run with 3.18's
#   cmake and ctest (the demo says that it needs 3.20 and is skipped);
# - the plugin alone (host, simulator, demo and tests off) is configured
#   and built, then with the host; each compile count is printed and
#   checked against the figures of docs/building-for-a-device.md ("N
#   compiles in all", "with the host on, M").
# usage: cmake-floor.sh DIR JOBS
set -eu
dir=$1 jobs=$2
sh scripts/fetch-bullseye.sh "$dir/tools" cmake cmake-data libjsoncpp24 pkg-config
tools=$(cd "$dir/tools/root/usr" && pwd)
# cmake 3.18 needs its own libjsoncpp (the system's has another soname).
LD_LIBRARY_PATH=$tools/lib/x86_64-linux-gnu${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export LD_LIBRARY_PATH
cmake=$tools/bin/cmake
"$cmake" --version | head -n 1
"$tools/bin/pkg-config" --version

"$cmake" -S . -B "$dir/tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DPOE_TEST_OTHER_PKG_CONFIG="$tools/bin/pkg-config"
"$cmake" --build "$dir/tree" -j "$jobs"
# The cases that wait for real minutes run in the dev build alone.
(cd "$dir/tree" && "$tools/bin/ctest" --output-on-failure -j "$jobs" -LE slow)

# count NAME HOST: the compiles of the plugin alone, with the host ON or OFF.
count() {
	rm -rf "${dir:?}/$1"
	"$cmake" -S . -B "$dir/$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOE_BUILD_TESTS=OFF \
		-DPOE_BUILD_HOST="$2" -DPOE_BUILD_SIMULATOR=OFF -DPOE_BUILD_DEMO=OFF >/dev/null
	"$cmake" --build "$dir/$1" -j "$jobs" | grep -c 'Building C'
}
plugin=$(count plugin-only OFF)
echo "plugin only: $plugin compiles"
DESTDIR=$dir/plugin-only/stage "$cmake" --install "$dir/plugin-only" --prefix /usr >/dev/null
(cd "$dir/plugin-only/stage" && find . ! -type d | sort)
host=$(count plugin-and-host ON)
echo "plugin and host: $host compiles"

text=$(tr '\n' ' ' <docs/building-for-a-device.md)
documented_plugin=$(printf '%s\n' "$text" | sed -n 's/.* \([0-9][0-9]*\) compiles in all.*/\1/p')
documented_host=$(printf '%s\n' "$text" | sed -n 's/.*with the host on, \([0-9][0-9]*\).*/\1/p')
status=0
if [ "$plugin" != "$documented_plugin" ] || [ "$host" != "$documented_host" ]; then
	echo "docs/building-for-a-device.md says ${documented_plugin:-?} and ${documented_host:-?}" \
		"compiles, the builds took $plugin and $host: update the figures"
	status=1
fi
exit "$status"
