# What `cmake --install` puts in place. Paths follow GNUInstallDirs; the
# plugin's own fixed paths (history, class file) are not affected.
set(POE_SYSTEMD_UNITDIR "lib/systemd/system" CACHE STRING
    "Where the host's systemd unit goes (relative to the prefix, or absolute)")
set(POE_HOST_USER "wattd" CACHE STRING
    "Account the host's unit runs as: owner of the history, named by the D-Bus policy")
string(REGEX REPLACE "/$" "" POE_STORE_DIR "${POE_PERSISTENT_DIR}")

# The plugin, its header and its pkg-config file.
install(TARGETS poe_power
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT runtime NAMELINK_COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/poe_power_plugin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# Configured twice: variables first, then the plugin's file name.
configure_file(${PROJECT_SOURCE_DIR}/packaging/poe-power.pc.in
  ${PROJECT_BINARY_DIR}/packaging/poe-power.pc.in @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/poe-power.pc
  INPUT ${PROJECT_BINARY_DIR}/packaging/poe-power.pc.in)
install(FILES ${PROJECT_BINARY_DIR}/packaging/poe-power.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The stand-in libugpio installs itself (platform/ugpio), only when it is
# the one the plugin links.

# The reference host, its unit and an example configuration.
install(TARGETS poe-host RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT host)
configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/poe-host.service.in
  ${PROJECT_BINARY_DIR}/packaging/poe-host.service.in @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/poe-host.service
  INPUT ${PROJECT_BINARY_DIR}/packaging/poe-host.service.in)
install(FILES ${PROJECT_BINARY_DIR}/packaging/poe-host.service
  DESTINATION ${POE_SYSTEMD_UNITDIR} COMPONENT host)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/poe.conf.example
  DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/poe-power COMPONENT host)

# The host's account, its history directory and its system bus policy.
foreach(file dbus/poe-power.conf sysusers.d/poe-power.conf tmpfiles.d/poe-power.conf)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${file}.in ${PROJECT_BINARY_DIR}/packaging/${file}
    @ONLY)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/packaging/dbus/poe-power.conf
  DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/system.d COMPONENT host)
install(FILES ${PROJECT_BINARY_DIR}/packaging/sysusers.d/poe-power.conf
  DESTINATION lib/sysusers.d COMPONENT host)
install(FILES ${PROJECT_BINARY_DIR}/packaging/tmpfiles.d/poe-power.conf
  DESTINATION lib/tmpfiles.d COMPONENT host)

# The simulated LLDP daemon.
install(TARGETS poe-lldp-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simulator)
