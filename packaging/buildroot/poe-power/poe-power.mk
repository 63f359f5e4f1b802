################################################################################
#
# poe-power
#
################################################################################

# Where the tree comes from: set to the firmware's own mirror and revision.
POE_POWER_VERSION = 1.0.0
POE_POWER_SITE = https://git.example.com/poe-power.git
POE_POWER_SITE_METHOD = git
# The tree's own licence terms go here.
POE_POWER_LICENSE = Proprietary
POE_POWER_INSTALL_STAGING = YES
POE_POWER_DEPENDENCIES = host-pkgconf libglib2 ugpio

POE_POWER_CONF_OPTS = \
	-DPOE_USE_SYSTEM_UGPIO=ON \
	-DPOE_BUILD_TESTS=OFF \
	-DPOE_BUILD_SIMULATOR=OFF \
	-DPOE_BUILD_DEMO=OFF \
	-DPOE_SYSTEMD_UNITDIR=/usr/lib/systemd/system \
	-DPOE_SYSUSERSDIR=/usr/lib/sysusers.d \
	-DPOE_TMPFILESDIR=/usr/lib/tmpfiles.d \
	-DPOE_DBUS_POLICYDIR=/usr/share/dbus-1/system.d

ifeq ($(BR2_PACKAGE_POE_POWER_HOST),y)
POE_POWER_CONF_OPTS += -DPOE_BUILD_HOST=ON
# username uid group gid password home shell groups comment
POE_POWER_USERS = wattd -1 wattd -1 * /lib/persistent/var/lib/wattd - - PoE power host
else
POE_POWER_CONF_OPTS += -DPOE_BUILD_HOST=OFF
endif

# The header, poe-power.pc and the CMake package for packages that build a
# host; the plugin (and poe-host) for the device. By component, with the
# CMake Buildroot found or built.
define POE_POWER_INSTALL_STAGING_CMDS
	DESTDIR=$(STAGING_DIR) $(BR2_CMAKE) --install $(@D) --component development
endef

define POE_POWER_INSTALL_TARGET_CMDS
	DESTDIR=$(TARGET_DIR) $(BR2_CMAKE) --install $(@D) --component plugin
	$(if $(BR2_PACKAGE_POE_POWER_HOST), \
		DESTDIR=$(TARGET_DIR) $(BR2_CMAKE) --install $(@D) --component host)
endef

$(eval $(cmake-package))
