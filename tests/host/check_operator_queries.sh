#!/bin/sh
# The README's PromQL queries, evaluated by promtool over a fixed fleet.
# usage: check_operator_queries.sh TESTS_FILE
# Exits 77 (skipped) without promtool, which Debian ships in "prometheus".
set -eu
if ! command -v promtool >/dev/null 2>&1; then
	echo "promtool is not installed (Debian: prometheus); not checked"
	exit 77
fi
exec promtool test rules "$1"
