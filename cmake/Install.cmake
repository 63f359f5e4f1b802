# What `cmake --install` puts in place, by component:
#
#   plugin       the plugin (its soname link included)
#   development  the header, poe-power.pc and the CMake package PoePower
#                (find_package(PoePower) gives the header-only target
#                PoePower::headers and PoePower_PLUGIN, the plugin's path on
#                the device). No link-time name: a host loads the plugin
#                with dlopen and must be able to unload it.
#   host         the reference host, its systemd unit, its account and
#                history directory (sysusers.d, tmpfiles.d), its system bus
#                policy and the example configuration (POE_BUILD_HOST)
#   ugpio        the stand-in libugpio with its header; only by name
#   simulator    the simulated LLDP daemon; only by name (POE_BUILD_SIMULATOR)
#   ptest        the test programs that run without the build tree, with
#                run-ptest; only by name (POE_INSTALL_PTEST)
#
# Paths follow GNUInstallDirs. The prefix may still change at install time
# (cmake --install --prefix): the unit, poe-power.pc and the place of the
# configuration are worked out then, from the prefix in use, with the rules
# of GNUInstallDirs (the configuration of /usr goes to /etc), and the host
# works out its defaults from where it is installed by the same rules. The
# plugin's own fixed paths (history, class file) are not affected.
include(CMakePackageConfigHelpers)

set(POE_SYSTEMD_UNITDIR "lib/systemd/system" CACHE STRING
    "Where the host's systemd unit goes (relative to the prefix, or absolute)")
set(POE_SYSUSERSDIR "lib/sysusers.d" CACHE STRING
    "Where the host's sysusers.d file goes (relative to the prefix, or absolute)")
set(POE_TMPFILESDIR "lib/tmpfiles.d" CACHE STRING
    "Where the host's tmpfiles.d file goes (relative to the prefix, or absolute)")
set(POE_DBUS_POLICYDIR "${CMAKE_INSTALL_DATADIR}/dbus-1/system.d" CACHE STRING
    "Where the host's system bus policy goes (relative to the prefix, or absolute)")
set(POE_HOST_USER "wattd" CACHE STRING
    "Account the host's unit runs as: owner of the history, named by the D-Bus policy")
string(REGEX REPLACE "/$" "" POE_STORE_DIR "${POE_PERSISTENT_DIR}")
set(POE_CMAKE_PACKAGEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/PoePower")

# The plugin and its development files. The package is written by hand
# rather than through install(EXPORT): there is nothing to link, only a
# header and the file a host loads.
install(TARGETS poe_power
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT plugin NAMELINK_SKIP)
install(FILES ${PROJECT_SOURCE_DIR}/include/poe_power_plugin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
get_target_property(POE_PLUGIN_SOVERSION poe_power SOVERSION)
set(POE_PLUGIN_SONAME
  ${CMAKE_SHARED_LIBRARY_PREFIX}poe_power${CMAKE_SHARED_LIBRARY_SUFFIX}.${POE_PLUGIN_SOVERSION})
# The header is found relative to the package (in a sysroot or a stage); the
# plugin's path is the one on the device, filled in at install time
# (cmake/InstallPaths.cmake).
function(poe_configure_package_config)
  set(CMAKE_INSTALL_FULL_LIBDIR "@CMAKE_INSTALL_FULL_LIBDIR@")
  configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/PoePowerConfig.cmake.in
    ${PROJECT_BINARY_DIR}/packaging/PoePowerConfig.cmake.in
    INSTALL_DESTINATION ${POE_CMAKE_PACKAGEDIR}
    PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
endfunction()
poe_configure_package_config()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/PoePowerConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/PoePowerConfigVersion.cmake
  DESTINATION ${POE_CMAKE_PACKAGEDIR} COMPONENT development)

# Files that name install paths: every variable and generator expression
# is resolved now except the prefix and the full install directories,
# which are filled in when installing (cmake/InstallPaths.cmake).
function(poe_configure_for_install template out)
  foreach(var CMAKE_INSTALL_PREFIX CMAKE_INSTALL_FULL_BINDIR CMAKE_INSTALL_FULL_SBINDIR
              CMAKE_INSTALL_FULL_LIBDIR CMAKE_INSTALL_FULL_INCLUDEDIR
              CMAKE_INSTALL_FULL_DATADIR CMAKE_INSTALL_FULL_SYSCONFDIR)
    set(${var} "@${var}@")
  endforeach()
  # Not <out>.tmp: CMake before 3.20 writes file(GENERATE)'s output through
  # that name and removes it, which made every build configure again.
  configure_file(${template} ${out}.configured @ONLY)
  file(GENERATE OUTPUT ${out} INPUT ${out}.configured)
endfunction()
poe_configure_for_install(${PROJECT_SOURCE_DIR}/packaging/poe-power.pc.in
  ${PROJECT_BINARY_DIR}/packaging/poe-power.pc.in)
if(POE_BUILD_HOST)
  poe_configure_for_install(${PROJECT_SOURCE_DIR}/packaging/systemd/poe-host.service.in
    ${PROJECT_BINARY_DIR}/packaging/poe-host.service.in)
  # The unit for the configured prefix, which the tests read.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/poe-host.service.in
    ${PROJECT_BINARY_DIR}/packaging/poe-host.service.configured @ONLY)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/poe-host.service
    INPUT ${PROJECT_BINARY_DIR}/packaging/poe-host.service.configured)
endif()

# The install-time settings for cmake/InstallPaths.cmake, per component.
set(POE_INSTALL_PATHS_SETTINGS "
set(POE_PROJECT_VERSION \"${PROJECT_VERSION}\")
set(POE_INSTALL_DIRS \"${CMAKE_INSTALL_BINDIR};${CMAKE_INSTALL_SBINDIR};${CMAKE_INSTALL_LIBDIR};${CMAKE_INSTALL_INCLUDEDIR};${CMAKE_INSTALL_DATADIR};${CMAKE_INSTALL_SYSCONFDIR}\")
set(POE_GENERATED_DIR \"${PROJECT_BINARY_DIR}/packaging\")
set(POE_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
set(POE_SYSTEMD_UNITDIR \"${POE_SYSTEMD_UNITDIR}\")
set(POE_PLUGIN_SONAME \"${POE_PLUGIN_SONAME}\")
")
install(CODE "${POE_INSTALL_PATHS_SETTINGS}set(POE_INSTALL_PART development)"
  COMPONENT development)
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallPaths.cmake COMPONENT development)

# The reference host, its unit, the bus policy and an example configuration.
if(POE_BUILD_HOST)
  install(TARGETS poe-host RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT host)
  # The host's account, its history directory and its system bus policy.
  foreach(file dbus/poe-power.conf sysusers.d/poe-power.conf tmpfiles.d/poe-power.conf)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/${file}.in
      ${PROJECT_BINARY_DIR}/packaging/${file} @ONLY)
  endforeach()
  install(FILES ${PROJECT_BINARY_DIR}/packaging/dbus/poe-power.conf
    DESTINATION ${POE_DBUS_POLICYDIR} COMPONENT host)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/sysusers.d/poe-power.conf
    DESTINATION ${POE_SYSUSERSDIR} COMPONENT host)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/tmpfiles.d/poe-power.conf
    DESTINATION ${POE_TMPFILESDIR} COMPONENT host)
  install(CODE "${POE_INSTALL_PATHS_SETTINGS}set(POE_INSTALL_PART host)" COMPONENT host)
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallPaths.cmake COMPONENT host)
endif()

# Only when asked for by name: they must not shadow the platform's library
# or put a test double on a device.
if(TARGET ugpio AND NOT POE_USE_SYSTEM_UGPIO)
  install(TARGETS ugpio
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            COMPONENT ugpio NAMELINK_COMPONENT ugpio EXCLUDE_FROM_ALL
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ugpio EXCLUDE_FROM_ALL)
endif()
if(POE_BUILD_SIMULATOR)
  install(TARGETS poe-lldp-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT simulator EXCLUDE_FROM_ALL)
endif()
