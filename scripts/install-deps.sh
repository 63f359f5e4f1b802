#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
# usage: install-deps.sh [extra packages...]
set -eu

# prometheus-node-exporter: the host's metrics file is checked through its
# textfile collector (where systemd runs, the package also starts its
# service, on port 9100). Not promtool, whose package is the whole
# Prometheus server (96 MB installed): its test skips without it.
packages="cmake make g++ pkg-config libglib2.0-dev libglib2.0-bin libgtest-dev libgmock-dev dbus-daemon systemd prometheus-node-exporter $*"

missing=""
for package in $packages; do
	status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
	case "$status" in
	*"install ok installed"*) ;;
	*) missing="$missing $package" ;;
	esac
done
[ -n "$missing" ] || exit 0

if [ "$(id -u)" -eq 0 ]; then
	as_root=""
elif command -v sudo >/dev/null 2>&1; then
	as_root="sudo"
else
	echo "missing packages:$missing; install them as root (apt-get install$missing)" >&2
	exit 1
fi

echo "installing:$missing"
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
