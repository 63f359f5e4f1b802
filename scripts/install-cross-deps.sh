#!/bin/sh
# Installs what an arm64 cross-build and its run under qemu-user need, on top
# of the native build's packages, when missing. Uses Debian multiarch: the
# target's libraries come as :arm64 packages beside the build machine's own.
# usage: install-cross-deps.sh
set -eu

arch=arm64
here=$(dirname "$0")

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

# libgtest-dev and libgmock-dev are Multi-Arch: same, so the arm64 copies sit
# beside the amd64 ones of the native build. The programs run under qemu-user
# on the :arm64 runtime (libc6, libstdc++6), not on the cross compiler's copy
# of it, so the dynamic loader and libc always come from the same build.
# qemu-user brings qemu-aarch64, which CTest puts in front of every test; the
# private dbus-daemon of the integration tests stays native (the bus is a
# socket).
exec sh "$here/install-deps.sh" \
	g++-aarch64-linux-gnu \
	libglib2.0-dev:$arch libstdc++6:$arch \
	libgtest-dev:$arch libgmock-dev:$arch \
	qemu-user
