#!/bin/sh
# A plugin build carries none of the unit tests' seams: no swappable table
# of system calls, no path override and none of the state behind them.
# usage: check_no_test_seams.sh NM PLUGIN
set -eu
nm_tool=$1 plugin=$2
symbols=$("$nm_tool" -C "$plugin" 2>/dev/null || true)
if [ -z "$symbols" ]; then
	echo "no symbol table in $plugin: check the unstripped build"
	exit 1
fi
seams=$(printf '%s\n' "$symbols" | grep -E 'for_testing|::g_ops$|::g_overrides$' || true)
if [ -n "$seams" ]; then
	echo "test seams in $plugin:"
	printf '%s\n' "$seams"
	exit 1
fi
echo "no test seams in $plugin"
