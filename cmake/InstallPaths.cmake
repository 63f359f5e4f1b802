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
# CMake before 3.20 takes the directory's kind from ${dir}, later ones from
# the third argument.
set(dir DATADIR)
GNUInstallDirs_get_absolute_install_dir(unitdir POE_SYSTEMD_UNITDIR DATADIR)
set(PROJECT_VERSION "${POE_PROJECT_VERSION}")

# `file(INSTALL)` puts DESTDIR in front and lists what it installs in the
# manifest (a macro, so that the list it appends to is the script's).
# Staged in a folder of the destination's own: installs of one build into
# other prefixes may run at the same time (the tests do), and configure_file
# would otherwise share its output, and its temporary file, between them.
macro(poe_install_configured template destination)
  get_filename_component(poe_name "${template}" NAME)
  string(REGEX REPLACE "\\.in$" "" poe_name "${poe_name}")
  string(MD5 poe_stage "$ENV{DESTDIR}${destination}")
  set(poe_staged "${POE_GENERATED_DIR}/install/${poe_stage}/${poe_name}")
  configure_file("${template}" "${poe_staged}" @ONLY)
  file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${poe_staged}")
endmacro()

if(POE_INSTALL_PART STREQUAL "development")
  poe_install_configured("${POE_GENERATED_DIR}/poe-power.pc.in"
    "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig")
  poe_install_configured("${POE_GENERATED_DIR}/PoePowerConfig.cmake.in"
    "${CMAKE_INSTALL_FULL_LIBDIR}/cmake/PoePower")
elseif(POE_INSTALL_PART STREQUAL "host")
  poe_install_configured("${POE_GENERATED_DIR}/poe-host.service.in" "${unitdir}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_FULL_SYSCONFDIR}/poe-power" TYPE FILE
    FILES "${POE_SOURCE_DIR}/packaging/poe.conf.example")
endif()
