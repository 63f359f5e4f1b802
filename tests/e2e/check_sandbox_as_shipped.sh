#!/bin/sh
# A copy of the plugin with its fixed paths elsewhere (a test's or the
# demo's sandbox) is built as the shipped one: the same sections, and the
# same code to the byte count. Its paths and name alone may differ.
# usage: check_sandbox_as_shipped.sh READELF SHIPPED SANDBOX
set -eu
readelf=$1 shipped=$2 sandbox=$3

# "name size" of each section, in their order.
sections() {
	"$readelf" -SW "$1" | sed -nE 's/^ *\[ *[0-9]+\] +([^ ]+) +[^ ]+ +[0-9a-f]+ +[0-9a-f]+ +([0-9a-f]+) .*/\1 \2/p'
}

failed=0
want=$(sections "$shipped")
got=$(sections "$sandbox")
if [ -z "$want" ]; then
	echo "no sections read from $shipped"
	exit 1
fi
if [ "$(printf '%s\n' "$want" | cut -d' ' -f1)" != "$(printf '%s\n' "$got" | cut -d' ' -f1)" ]; then
	echo "the sections differ:"
	printf '%s\n' "$want" | cut -d' ' -f1 >"${TMPDIR:-/tmp}/shipped.$$"
	printf '%s\n' "$got" | cut -d' ' -f1 | diff "${TMPDIR:-/tmp}/shipped.$$" - || true
	rm -f "${TMPDIR:-/tmp}/shipped.$$"
	failed=1
fi
text_want=$(printf '%s\n' "$want" | sed -n 's/^\.text //p')
text_got=$(printf '%s\n' "$got" | sed -n 's/^\.text //p')
if [ "$text_want" != "$text_got" ]; then
	echo ".text is 0x$text_got bytes in $sandbox, 0x$text_want in $shipped"
	failed=1
fi
[ "$failed" -eq 0 ] && echo "the sandbox's plugin has the shipped one's sections and 0x$text_want bytes of code"
exit "$failed"
