SUMMARY = "PoE power plugin for a host power-management daemon"
DESCRIPTION = "Works out the power a camera may draw over Ethernet (PoE class, \
LLDP through the LLDP daemon on the system bus), hands it to the host daemon \
that loads the plugin, and keeps a bounded history of negotiation events. \
With the reference host poe-host and its systemd unit."
# The tree's own licence terms go here.
LICENSE = "CLOSED"

# Where the layer fetches the tree from: set POE_POWER_SRC_URI and SRCREV
# (in a bbappend or local.conf) to the firmware's own mirror and revision.
# The SRCREV here is a placeholder: parsing never asks the network, and a
# fetch fails until a real revision is set. The tree is unpacked into S of
# every release (${WORKDIR}/${BP} up to scarthgap, ${UNPACKDIR}/${BP} after).
POE_POWER_SRC_URI ?= "git://git.example.com/poe-power.git;protocol=https;branch=main"
SRC_URI = "${POE_POWER_SRC_URI};destsuffix=${BP}"
SRCREV ?= "0000000000000000000000000000000000000000"

inherit cmake pkgconfig systemd useradd ptest

# ugpio: the platform's libugpio (ugpio.h and libugpio.so with its soname).
DEPENDS = "glib-2.0 ugpio"

# The tests need GoogleTest and GoogleMock (googletest, from meta-oe). A
# distribution with ptest (poky's default) but without meta-oe still
# builds the plugin and poe-host, without the ptest package; a layer that
# provides googletest another way sets POE_POWER_GOOGLETEST to its name.
POE_POWER_GOOGLETEST ?= "${@bb.utils.contains('BBFILE_COLLECTIONS', 'openembedded-layer', 'googletest', '', d)}"
PTEST_ENABLED = "${@'1' if bb.utils.contains('DISTRO_FEATURES', 'ptest', True, False, d) and d.getVar('POE_POWER_GOOGLETEST') else '0'}"
DEPENDS += "${@bb.utils.contains('PTEST_ENABLED', '1', d.getVar('POE_POWER_GOOGLETEST'), '', d)}"

POE_POWER_TESTS = "${@bb.utils.contains('PTEST_ENABLED', '1', 'ON', 'OFF', d)}"
# The history's directory on the device (with its trailing slash).
POE_POWER_PERSISTENT_DIR ?= "/lib/persistent/var/lib/wattd/"
POE_POWER_USER ?= "wattd"

# The tests and the simulator only for ptest; no demo. With ptest off only
# the plugin and poe-host compile.
EXTRA_OECMAKE = " \
    -DPOE_USE_SYSTEM_UGPIO=ON \
    -DPOE_BUILD_HOST=ON \
    -DPOE_BUILD_DEMO=OFF \
    -DPOE_BUILD_TESTS=${POE_POWER_TESTS} \
    -DPOE_BUILD_SIMULATOR=${POE_POWER_TESTS} \
    -DPOE_INSTALL_PTEST=${POE_POWER_TESTS} \
    -DPOE_PERSISTENT_DIR=${POE_POWER_PERSISTENT_DIR} \
    -DPOE_HOST_USER=${POE_POWER_USER} \
    -DPOE_SYSTEMD_UNITDIR=${systemd_system_unitdir} \
    -DPOE_SYSUSERSDIR=${nonarch_libdir}/sysusers.d \
    -DPOE_TMPFILESDIR=${nonarch_libdir}/tmpfiles.d \
    -DPOE_DBUS_POLICYDIR=${datadir}/dbus-1/system.d \
    -DPOE_PTEST_DIR=${PTEST_PATH} \
"

# By component: the install of the whole build would also take what only
# the tests need.
do_install() {
    DESTDIR=${D} cmake --install ${B} --component plugin
    DESTDIR=${D} cmake --install ${B} --component development
    DESTDIR=${D} cmake --install ${B} --component host
}

do_install_ptest() {
    DESTDIR=${D} cmake --install ${B} --component ptest
}

# The plugin alone on an image whose own daemon loads it; poe-host with its
# unit, account, history directory, bus policy and example configuration.
PACKAGES =+ "${PN}-host"
FILES:${PN} = "${libdir}/libpoe_power.so.1*"
FILES:${PN}-host = " \
    ${sbindir}/poe-host \
    ${systemd_system_unitdir}/poe-host.service \
    ${nonarch_libdir}/sysusers.d/poe-power.conf \
    ${nonarch_libdir}/tmpfiles.d/poe-power.conf \
    ${datadir}/dbus-1/system.d/poe-power.conf \
    ${sysconfdir}/poe-power \
"
FILES:${PN}-dev = " \
    ${includedir}/poe_power_plugin.h \
    ${libdir}/pkgconfig/poe-power.pc \
    ${libdir}/cmake/PoePower \
"
FILES:${PN}-ptest = "${PTEST_PATH}"
RDEPENDS:${PN}-host = "${PN}"

# The unit starts once the image (or a later package) puts
# /etc/poe-power/poe.conf in place; until then systemd skips it.
SYSTEMD_PACKAGES = "${PN}-host"
SYSTEMD_SERVICE:${PN}-host = "poe-host.service"

# The account the unit runs as, also for images without systemd-sysusers.
USERADD_PACKAGES = "${PN}-host"
USERADD_PARAM:${PN}-host = "--system --user-group --no-create-home \
    --home-dir ${POE_POWER_PERSISTENT_DIR} --shell /sbin/nologin ${POE_POWER_USER}"
