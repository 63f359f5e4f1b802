#!/bin/sh
# check_layers.sh against a copy of src/ with one fault planted at a time:
# each must fail it with its own message, and the copy unchanged must pass.
# usage: check_layers_faults.sh CHECK_LAYERS SRC_DIR
set -eu
check=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
# plant NAME FILE TEXT EXPECTED: TEXT appended to FILE of the copy, made
# with its folder when there is none.
plant() {
	rm -rf "$work/src"
	cp -R "$src" "$work/src"
	mkdir -p "$(dirname "$work/src/$2")"
	printf '%s\n' "$3" >>"$work/src/$2"
	if out=$(sh "$check" "$work/src" 2>&1); then
		echo "$1: passed with the fault planted"
		failed=1
	elif ! printf '%s\n' "$out" | grep -qF "$4"; then
		echo "$1: failed without saying \"$4\":"
		printf '%s\n' "$out"
		failed=1
	fi
}

if ! sh "$check" "$src" >/dev/null; then
	echo "the tree itself fails"
	failed=1
fi
plant upward_include core/log.cpp '#include "status/status_rules.h"' \
	"core includes status, a layer above it"
plant upward_declaration core/state.h 'namespace poe::status { struct Entry; }' \
	"core/state.h: core declares or names poe::status"
plant upward_name history/store.cpp 'int x = sizeof(poe::lldp::PoeInfo);' \
	"history/store.cpp: history declares or names poe::lldp"
plant upward_c_function budget/budget.cpp 'void f() { plugin_init_dbus(); }' \
	"budget reaches plugin_init_dbus of src/lldp/"
plant foreign_write budget/budget.cpp 'void g() { core::g_state.lldp.use_lldp = 1; }' \
	"budget touches g_state.lldp, which only src/lldp/ may"
plant answers_outside_core lldp/link.cpp 'void h() { core::g_state.answers.hw_poe_class = 4; }' \
	"lldp touches g_state.answers, which only src/core/ may"
plant no_such_part history/store.cpp 'void k() { core::g_state.counter = 0; }' \
	"g_state.counter is no part of the record"
plant new_folder metrics/m.cpp '' "src/metrics/ has no place in the layers"
[ "$failed" -eq 0 ] && echo "every planted fault fails the layer check with its message"
exit "$failed"
