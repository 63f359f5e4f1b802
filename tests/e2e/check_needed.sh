#!/bin/sh
# The shipped plugin's dynamic dependencies: exactly libugpio, gio, gobject,
# glib and libc (plus a sanitizer's runtime when one is built in), nothing
# of the C++ runtime, no symbol left for one to supply, and every library
# it was linked against built for the plugin's own machine.
# usage: check_needed.sh READELF NM PLUGIN EXTRA_ALLOWED_REGEX [LINKED_LIBRARY...]
set -eu
readelf=$1 nm_tool=$2 plugin=$3 extra=$4
shift 4

failed=0
needed=$("$readelf" -d "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for want in 'libugpio\.so\..*' 'libgio-2\.0\.so\.0' 'libgobject-2\.0\.so\.0' \
	'libglib-2\.0\.so\.0' 'libc\.so\.6'; do
	if ! printf '%s\n' "$needed" | grep -qx "$want"; then
		echo "not needed though expected: $want"
		failed=1
	fi
done
allowed='libugpio\.so\..*|libgio-2\.0\.so\.0|libgobject-2\.0\.so\.0|libglib-2\.0\.so\.0|libc\.so\.6'
[ -z "$extra" ] || allowed="$allowed|$extra"
unexpected=$(printf '%s\n' "$needed" | grep -Evx "$allowed" || true)
if [ -n "$unexpected" ]; then
	echo "unexpected NEEDED:" $unexpected
	failed=1
fi

# Versioned references the C++ runtime or libgcc_s would satisfy.
runtime=$("$nm_tool" -D --undefined-only "$plugin" | grep -E '@(GLIBCXX|CXXABI|GCC)_|__cxa_|__gxx_|_Unwind_' | grep -v '@GLIBC_' || true)
if [ -n "$runtime" ]; then
	echo "symbols of the C++ runtime:"
	printf '%s\n' "$runtime"
	failed=1
fi

machine() { "$readelf" -h "$1" | sed -n 's/^ *\(Class\|Machine\): *//p' | tr '\n' ' '; }
own=$(machine "$plugin")
for library in "$@"; do
	case "$library" in
	/*) ;;
	*) continue ;;  # a plain -l flag, resolved by the linker
	esac
	theirs=$(machine "$library")
	if [ "$theirs" != "$own" ]; then
		echo "linked against $library ($theirs), plugin is $own"
		failed=1
	fi
done

[ "$failed" -eq 0 ] && echo "needs:" $needed "($own)"
exit "$failed"
