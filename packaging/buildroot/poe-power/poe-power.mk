################################################################################
#
# poe-power
#
################################################################################

# The tree has no release tags: the configuration names the mirror and the
# commit (or a tag of the mirror) to build.
POE_POWER_VERSION = $(call qstrip,$(BR2_PACKAGE_POE_POWER_REVISION))
POE_POWER_SITE = $(call qstrip,$(BR2_PACKAGE_POE_POWER_SITE))
POE_POWER_SITE_METHOD = git
# Closed source: legal-info lists the package but never copies its source.
# Set POE_POWER_LICENSE_FILES to the tree's licence terms once it has them.
POE_POWER_LICENSE = PROPRIETARY
POE_POWER_REDISTRIBUTE = NO
POE_POWER_INSTALL_STAGING = YES
POE_POWER_DEPENDENCIES = host-pkgconf libglib2 ugpio

# The history's directory, with its trailing slash: compiled into the
# plugin, the account's home, made at start by the init script or
# tmpfiles.d.
POE_POWER_PERSISTENT_DIR = $(call qstrip,$(BR2_PACKAGE_POE_POWER_PERSISTENT_DIR))
POE_POWER_USER = wattd

POE_POWER_CONF_OPTS = \
	-DPOE_USE_SYSTEM_UGPIO=ON \
	-DPOE_BUILD_TESTS=OFF \
	-DPOE_BUILD_SIMULATOR=OFF \
	-DPOE_BUILD_DEMO=OFF \
	-DPOE_PERSISTENT_DIR=$(POE_POWER_PERSISTENT_DIR) \
	-DPOE_HOST_USER=$(POE_POWER_USER) \
	-DPOE_SYSTEMD_UNITDIR=/usr/lib/systemd/system \
	-DPOE_SYSUSERSDIR=/usr/lib/sysusers.d \
	-DPOE_TMPFILESDIR=/usr/lib/tmpfiles.d \
	-DPOE_DBUS_POLICYDIR=/usr/share/dbus-1/system.d

ifeq ($(BR2_PACKAGE_POE_POWER_ALLOW_32BIT_TIME),y)
POE_POWER_CONF_OPTS += -DPOE_ALLOW_32BIT_TIME=ON
else
POE_POWER_CONF_OPTS += -DPOE_ALLOW_32BIT_TIME=OFF
endif

ifeq ($(BR2_PACKAGE_POE_POWER_HOST),y)
POE_POWER_CONF_OPTS += -DPOE_BUILD_HOST=ON
# username uid group gid password home shell groups comment
POE_POWER_USERS = $(POE_POWER_USER) -1 $(POE_POWER_USER) -1 * $(POE_POWER_PERSISTENT_DIR) - - PoE power host
else
POE_POWER_CONF_OPTS += -DPOE_BUILD_HOST=OFF
endif

# The header, poe-power.pc and the CMake package for packages that build a
# host; the plugin (and poe-host) for the device. By component, with the
# CMake Buildroot found or built.
define POE_POWER_INSTALL_STAGING_CMDS
	DESTDIR=$(STAGING_DIR) $(BR2_CMAKE) --install $(POE_POWER_BUILDDIR) --component development
endef

define POE_POWER_INSTALL_TARGET_CMDS
	DESTDIR=$(TARGET_DIR) $(BR2_CMAKE) --install $(POE_POWER_BUILDDIR) --component plugin
	$(if $(BR2_PACKAGE_POE_POWER_HOST), \
		DESTDIR=$(TARGET_DIR) $(BR2_CMAKE) --install $(POE_POWER_BUILDDIR) --component host)
endef

# BusyBox or SysV init; with systemd, the host component's unit.
ifeq ($(BR2_PACKAGE_POE_POWER_HOST),y)
define POE_POWER_INSTALL_INIT_SYSV
	$(INSTALL) -D -m 0755 $(POE_POWER_PKGDIR)/S60poe-host \
		$(TARGET_DIR)/etc/init.d/S60poe-host
	$(SED) 's|@POE_PERSISTENT_DIR@|$(POE_POWER_PERSISTENT_DIR)|;s|@POE_HOST_USER@|$(POE_POWER_USER)|' \
		$(TARGET_DIR)/etc/init.d/S60poe-host
endef
endif

# The revision is the configuration's to give; an empty one would fetch a
# branch of whatever state the mirror is in.
ifeq ($(BR2_PACKAGE_POE_POWER)$(BR_BUILDING),yy)
ifeq ($(POE_POWER_VERSION),)
$(error BR2_PACKAGE_POE_POWER_REVISION is empty: give the commit (full hash) or tag to build)
endif
endif

$(eval $(cmake-package))
