#!/bin/sh
# The recipes in packaging/ against this build installed with the prefix
# /usr, one component at a time (cmake --install --component, under DESTDIR):
# - Yocto (packaging/yocto/recipes-*/*/*.bb): every file of each component the recipe
#   installs is claimed by exactly one package's FILES;
# - Buildroot (packaging/buildroot/*/*.mk): each component goes to exactly
#   one of the target and the staging directory, through $(BR2_CMAKE);
# - both install plugin, development and host (Yocto also ptest), never the
#   components kept for tests (ugpio, simulator);
# - each directory option a recipe sets names, with the build system's
#   usual values for its variables, the directory this build installs to,
#   so that the split above is the one the recipe gets;
# - the Yocto recipe never asks the network to parse (no AUTOREV); the
#   Buildroot package keeps its source out of legal-info and installs from
#   its build directory, not $(@D);
# - the paths the BusyBox init script starts poe-host with are installed.
# usage: check_recipe_split.sh CMAKE BUILD_DIR SOURCE_DIR LIBDIR SBINDIR INCLUDEDIR
#            DATADIR SYSCONFDIR SYSTEMD_UNITDIR SYSUSERSDIR TMPFILESDIR
#            DBUS_POLICYDIR PTEST_DIR
# shellcheck disable=SC2034 # built_* are read through eval
set -eu
cmake=$1 build=$2 source=$3
shift 3
under() { case "$1" in /*) echo "$1" ;; *) echo "/usr/$1" ;; esac; }
libdir=$(under "$1") sbindir=$(under "$2") includedir=$(under "$3") datadir=$(under "$4")
case "$5" in /*) sysconfdir=$5 ;; *) sysconfdir=/$5 ;; esac
shift 5
# The directories of this build under /usr, by option.
built_POE_SYSTEMD_UNITDIR=$(under "$1")
built_POE_SYSUSERSDIR=$(under "$2")
built_POE_TMPFILESDIR=$(under "$3")
built_POE_DBUS_POLICYDIR=$(under "$4")
built_POE_PTEST_DIR=$(under "$5")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
	printf '%s\n' "$*"
	failed=1
}

components="plugin development host ptest ugpio simulator"
for component in $components; do
	DESTDIR=$work/$component "$cmake" --install "$build" --prefix /usr \
		--component "$component" >/dev/null
	(cd "$work/$component" 2>/dev/null && find . ! -type d | sed 's|^\.||' | sort) \
		>"$work/$component.files" || : >"$work/$component.files"
done

# A recipe's lines with their continuations joined.
joined() { awk '{ if (sub(/\\$/, "")) printf "%s ", $0; else print }' "$1"; }

# check_options FILE EXPANDED_TEXT: the directory options against the build.
check_options() {
	for word in $2; do
		case "$word" in
		-DPOE_*DIR=*) ;;
		*) continue ;;
		esac
		option=${word#-D}
		option=${option%%=*}
		value=${word#*=}
		case "$option" in
		POE_PERSISTENT_DIR) continue ;;
		esac
		eval "built=\${built_$option:-}"
		if [ -z "$built" ]; then
			fail "$1: sets $option, which this check does not know"
		elif [ "$(under "$value")" != "$built" ]; then
			fail "$1: $option is $value, the build installs to $built"
		fi
	done
}

# check_components FILE LIST WANTED: every wanted component once, nothing
# kept for the tests.
check_components() {
	for component in $3; do
		n=$(printf '%s\n' $2 | grep -cx "$component" || true)
		[ "$n" -eq 1 ] || fail "$1: installs component $component $n times"
	done
	for component in ugpio simulator; do
		case " $2 " in
		*" $component "*) fail "$1: installs component $component" ;;
		esac
	done
}

# Yocto.
for recipe in "$source"/packaging/yocto/recipes-*/*/*.bb; do
	name=${recipe#"$source"/}
	if grep -q 'AUTOREV' "$recipe"; then
		fail "$name: AUTOREV makes parsing ask the network"
	fi
	ptest_path="$libdir/poe-power/ptest"
	joined "$recipe" | sed -e 's/\${PN}/poe-power/g' -e 's/\${BPN}/poe-power/g' \
		-e "s|\${PTEST_PATH}|$ptest_path|g" -e "s|\${libdir}|$libdir|g" \
		-e 's|\${nonarch_libdir}|/usr/lib|g' -e "s|\${sbindir}|$sbindir|g" \
		-e "s|\${includedir}|$includedir|g" -e "s|\${datadir}|$datadir|g" \
		-e "s|\${sysconfdir}|$sysconfdir|g" \
		-e 's|\${systemd_system_unitdir}|/usr/lib/systemd/system|g' >"$work/recipe"
	check_options "$name" "$(sed -n 's/^EXTRA_OECMAKE *+*= *"\(.*\)"/\1/p' "$work/recipe")"
	installed=$(sed -n 's/.*cmake --install .* --component \([a-z]*\).*/\1/p' "$work/recipe")
	check_components "$name" "$(echo $installed)" "plugin development host ptest"
	sed -n 's/^FILES:\([^ ]*\) *+*= *"\(.*\)"/\1 \2/p' "$work/recipe" >"$work/packages"
	[ -s "$work/packages" ] || fail "$name: no FILES"
	for component in $installed; do
		[ -s "$work/$component.files" ] || fail "$name: component $component installs nothing"
		while read -r file; do
			owners=$(while read -r package patterns; do
				set -f
				for pattern in $patterns; do
					set +f
					# shellcheck disable=SC2254 # the pattern's wildcards
					case "$file" in
					$pattern | $pattern/*) echo "$package"; break ;;
					esac
				done
				set +f
			done <"$work/packages")
			[ "$(printf '%s\n' "$owners" | grep -c .)" -eq 1 ] ||
				fail "$name: $file ($component) is claimed by:" ${owners:-no package}
		done <"$work/$component.files"
	done
done

# Buildroot.
for makefile in "$source"/packaging/buildroot/*/*.mk; do
	name=${makefile#"$source"/}
	joined "$makefile" >"$work/mk"
	grep -q '^[A-Z_]*_REDISTRIBUTE = NO$' "$work/mk" ||
		fail "$name: no REDISTRIBUTE = NO: legal-info would copy the source"
	if grep -qF '$(@D)' "$work/mk"; then
		fail "$name: uses \$(@D), not the package's BUILDDIR"
	fi
	check_options "$name" "$(grep -- '-DPOE_' "$work/mk" | tr -d '\\')"
	for where in TARGET STAGING; do
		sed -n "/^define [A-Z_]*_INSTALL_${where}_CMDS/,/^endef/p" "$work/mk" >"$work/$where"
		if grep -Eq '(^|[[:space:]])cmake[[:space:]]' "$work/$where"; then
			fail "$name: INSTALL_${where}_CMDS runs cmake by name, not \$(BR2_CMAKE)"
		fi
	done
	installed=$(cat "$work/TARGET" "$work/STAGING" |
		sed -n 's/.*$(BR2_CMAKE) --install .* --component \([a-z]*\).*/\1/p')
	check_components "$name" "$(echo $installed)" "plugin development host"
	target=$(sed -n 's/.*--component \([a-z]*\).*/\1/p' "$work/TARGET")
	for component in $target; do
		case "$component" in
		development) fail "$name: the development files go to the target" ;;
		esac
	done
done

# The init script's programs and files, by the variables it sets: the host,
# the plugin it loads, and the configuration's example beside where it looks.
for script in "$source"/packaging/buildroot/*/S[0-9][0-9]*; do
	[ -e "$script" ] || continue
	name=${script#"$source"/}
	value() { sed -n "s/^$1=\"\(.*\)\"$/\1/p" "$script"; }
	daemon=$(value DAEMON)
	grep -q "\"$sbindir/\$DAEMON\"" "$script" ||
		fail "$name: does not start $sbindir/$daemon"
	for wanted in "$sbindir/$daemon host" "$(value POE_HOST_PLUGIN) plugin" \
		"$(value POE_HOST_CONFIG).example host"; do
		file=${wanted% *} component=${wanted##* }
		grep -qxF "$file" "$work/$component.files" ||
			fail "$name: $file is not in the component $component"
	done
done

[ "$failed" -eq 0 ] && echo "each recipe claims every installed file once"
exit "$failed"
