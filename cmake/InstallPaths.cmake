# Runs at install time: the files that name install paths, for the prefix in
# use now (CMAKE_INSTALL_PREFIX here is cmake --install's --prefix when one
# is given), with GNUInstallDirs' rules. Settings come from Install.cmake.

list(GET POE_INSTALL_DIRS 0 CMAKE_INSTALL_BINDIR)
list(GET POE_INSTALL_DIRS 1 CMAKE_INSTALL_SBINDIR)
list(GET POE_INSTALL_DIRS 2 CMAKE_INSTALL_LIBDIR)
list(GET POE_INSTALL_DIRS 3 CMAKE_INSTALL_INCLUDEDIR)
list(GET POE_INSTALL_DIRS 4 CMAKE_INSTALL_DATADIR)
list(GET POE_INSTALL_DIRS 5 CMAKE_INSTALL_SYSCONFDIR)
# The full directories for the prefix in use; the host applies the same
# rules to find its defaults (host/install_paths.cpp).
include(GNUInstallDirs)
GNUInstallDirs_get_absolute_install_dir(unitdir POE_SYSTEMD_UNITDIR DATADIR)
set(PROJECT_VERSION "${POE_PROJECT_VERSION}")

# `file(INSTALL)` puts DESTDIR in front and lists what it installs in the
# manifest (a macro, so that the list it appends to is the script's).
macro(poe_install_configured template destination)
  get_filename_component(poe_name "${template}" NAME)
  string(REGEX REPLACE "\\.in$" "" poe_name "${poe_name}")
  configure_file("${template}" "${POE_GENERATED_DIR}/install/${poe_name}" @ONLY)
  file(INSTALL DESTINATION "${destination}" TYPE FILE
    FILES "${POE_GENERATED_DIR}/install/${poe_name}")
endmacro()

if(POE_INSTALL_PART STREQUAL "development")
  poe_install_configured("${POE_GENERATED_DIR}/poe-power.pc.in"
    "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig")
elseif(POE_INSTALL_PART STREQUAL "host")
  poe_install_configured("${POE_GENERATED_DIR}/poe-host.service.in" "${unitdir}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_FULL_SYSCONFDIR}/poe-power" TYPE FILE
    FILES "${POE_SOURCE_DIR}/packaging/poe.conf.example")
endif()
