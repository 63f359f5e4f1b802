#!/bin/sh
# Installs what a cross-build and its run under qemu-user need, on top of the
# native build's packages, when missing. Uses Debian multiarch: the target's
# libraries come as :<arch> packages beside the build machine's own.
# usage: install-cross-deps.sh [arm64|armhf]
set -eu

arch=${1:-arm64}
here=$(dirname "$0")
case "$arch" in
arm64) triple=aarch64-linux-gnu ;;
armhf) triple=arm-linux-gnueabihf ;;
*)
	echo "unknown architecture $arch (arm64 or armhf)" >&2
	exit 2
	;;
esac

if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
	if [ "$(id -u)" -eq 0 ]; then
		as_root=""
	elif command -v sudo >/dev/null 2>&1; then
		as_root="sudo"
	else
		echo "architecture $arch is not enabled; as root: dpkg --add-architecture $arch" >&2
		exit 1
	fi
	echo "enabling architecture $arch"
	$as_root dpkg --add-architecture "$arch"
	# The arm64 packages below are then missing, so install-deps.sh refreshes
	# the package lists before installing them.
fi

# libgtest-dev and libgmock-dev are Multi-Arch: same, so the target's copies
# sit beside the amd64 ones of the native build. The programs run under
# qemu-user on the target's runtime (libc6, libstdc++6), not on the cross compiler's copy
# of it, so the dynamic loader and libc always come from the same build.
# qemu-user brings qemu-aarch64 and qemu-arm, which CTest puts in front of every test; the
# private dbus-daemon of the integration tests stays native (the bus is a
# socket).
exec sh "$here/install-deps.sh" \
	g++-$triple \
	libglib2.0-dev:$arch libstdc++6:$arch \
	libgtest-dev:$arch libgmock-dev:$arch \
	qemu-user
