#!/bin/sh
# Unpacks Debian 11 (bullseye) packages into a folder, beside the system's
# own and never over them: a private apt state downloads the .deb files and
# dpkg -x extracts each. Nothing is installed, and the machine's apt state is
# left as it is. Used for the oldest tools we support (CMake 3.18, pkg-config
# 0.29).
# usage: fetch-bullseye.sh DEST PACKAGE...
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
apt() {
	apt-get -q -o Dir::Etc::SourceList="$state/etc/sources.list" \
		-o Dir::Etc::SourceParts=/dev/null -o Dir::Etc::PreferencesParts="$state/etc/preferences.d" \
		-o Dir::State::Lists="$state/lists" -o Dir::State::Status="$state/status" \
		-o Dir::Cache="$state" -o Dir::Cache::Archives="$state/archives" \
		-o APT::Architecture=amd64 -o APT::Architectures::=amd64 \
		-o APT::Sandbox::User=root -o Debug::NoLocking=1 "$@"
}
# The lists once per folder; a fresh folder fetches them again.
if [ ! -e "$state/updated" ]; then
	apt update >/dev/null
	: >"$state/updated"
fi
mkdir -p "$dest/debs"
cd "$dest/debs"
for package in "$@"; do
	ls "${package}"_*.deb >/dev/null 2>&1 || apt download "$package" >/dev/null
done
for deb in *.deb; do
	[ -e "$dest/.done-$deb" ] && continue
	dpkg -x "$deb" "$dest/root"
	: >"$dest/.done-$deb"
done
