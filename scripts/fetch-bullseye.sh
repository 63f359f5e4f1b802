#!/bin/sh
# Unpacks Debian 11 (bullseye) packages into a folder, beside the system's
# own and never over them: a private apt state downloads the .deb files and
# dpkg -x extracts each. Nothing is installed, and the machine's apt state is
# left as it is. Used for the oldest tools we support (CMake 3.18, pkg-config
# 0.29), and for a Debian 11 target root (PACKAGE:arm64, PACKAGE:armhf).
# usage: fetch-bullseye.sh DEST PACKAGE[:ARCH]...
set -eu
dest=$1
shift
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
state=$dest/apt
mkdir -p "$state/lists/partial" "$state/archives/partial" "$state/etc/preferences.d"
printf 'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bullseye main\n' \
	>"$state/etc/sources.list"
: >"$state/status"
# amd64, and every architecture a package names.
architectures="-o APT::Architecture=amd64 -o APT::Architectures::=amd64"
for package in "$@"; do
	case "$package" in
	*:*) architectures="$architectures -o APT::Architectures::=${package#*:}" ;;
	esac
done
# shellcheck disable=SC2086 # the options, one word each
apt() {
	apt-get -q -o Dir::Etc::SourceList="$state/etc/sources.list" \
		-o Dir::Etc::SourceParts=/dev/null -o Dir::Etc::PreferencesParts="$state/etc/preferences.d" \
		-o Dir::State::Lists="$state/lists" -o Dir::State::Status="$state/status" \
		-o Dir::Cache="$state" -o Dir::Cache::Archives="$state/archives" \
		$architectures \
		-o APT::Sandbox::User=root -o Debug::NoLocking=1 "$@"
}
# The lists once per folder and set of architectures.
if [ "$(cat "$state/updated" 2>/dev/null)" != "$architectures" ]; then
	apt update >/dev/null
	printf '%s\n' "$architectures" >"$state/updated"
fi
mkdir -p "$dest/debs"
cd "$dest/debs"
for package in "$@"; do
	case "$package" in
	*:*) file="${package%%:*}_*_${package#*:}.deb" ;;
	*) file="${package}_*.deb" ;;
	esac
	# shellcheck disable=SC2086 # the file name's wildcard
	ls $file >/dev/null 2>&1 || apt download "$package" >/dev/null
done
for deb in *.deb; do
	[ -e "$dest/.done-$deb" ] && continue
	dpkg -x "$deb" "$dest/root"
	: >"$dest/.done-$deb"
done
