# Install layout and the Debian package (`scripts/package.sh`, or `cpack` in a build folder after
# building the `skewgauge_docs` target).
#
# Everything the operator meets besides the binary is either a file of this folder (unit, example
# configuration, maintainer scripts) or generated from the binary itself (man page, completions).
if(NOT TARGET skewgauge)
  return()
endif()

set(sg_pkg ${CMAKE_CURRENT_LIST_DIR})
set(sg_gen ${PROJECT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${sg_gen})

# sg_capture(<output> <flag> [GZIP]): <output> is what `skewgauge <flag>` prints.
function(sg_capture out flag)
  cmake_parse_arguments(C "GZIP" "" "" ${ARGN})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DBIN=$<TARGET_FILE:skewgauge> -DFLAG=${flag} -DOUT=${out}
            -DGZIP=${C_GZIP} -P ${sg_pkg}/capture.cmake
    DEPENDS skewgauge ${sg_pkg}/capture.cmake
    COMMENT "Generating ${out} from skewgauge ${flag}"
    VERBATIM)
endfunction()

sg_capture(${sg_gen}/skewgauge.1.gz --help-man GZIP)
sg_capture(${sg_gen}/skewgauge.bash --completion-script-bash)
sg_capture(${sg_gen}/_skewgauge --completion-script-zsh)
# Not part of `all`: a developer build does not need them, and the package build asks for them.
add_custom_target(skewgauge_docs
  DEPENDS ${sg_gen}/skewgauge.1.gz ${sg_gen}/skewgauge.bash ${sg_gen}/_skewgauge)

# The binary itself is installed by the top-level rule (bin/).
install(FILES ${sg_gen}/skewgauge.1.gz DESTINATION share/man/man1)
install(FILES ${sg_gen}/skewgauge.bash DESTINATION share/bash-completion/completions
        RENAME skewgauge)
install(FILES ${sg_gen}/_skewgauge DESTINATION share/zsh/vendor-completions)
# Absolute on purpose: the program's default configuration path, and where Debian 12 expects
# units shipped by packages.
install(FILES ${sg_pkg}/skewgauge.yaml DESTINATION /etc/vellum-exporter)
install(FILES ${sg_pkg}/skewgauge.service DESTINATION /lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/metrics.md
        DESTINATION share/doc/skewgauge)
install(FILES ${PROJECT_SOURCE_DIR}/examples/prometheus.yml ${PROJECT_SOURCE_DIR}/examples/alerts.yml
              ${PROJECT_SOURCE_DIR}/examples/alerts_extended_test.yml
        DESTINATION share/doc/skewgauge/examples)

set(SG_PACKAGE_MAINTAINER "skewgauge maintainers <root@localhost>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skewgauge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${SG_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Prometheus exporter for the peers of the local NTP daemon")
set(CPACK_PACKAGE_DESCRIPTION
    "skewgauge runs `ntpq -p` on every scrape of its metrics path and exposes the
peer table (stratum, delay, offset, jitter, poll interval, reachability) and
the outcome of the scrape as Prometheus gauges. It listens on 127.0.0.1:8080
by default and runs as a hardened systemd service.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from the binary itself (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without an NTP query tool every scrape reports a failure, but the service still runs, so the
# package installs on hosts whose time daemon comes from elsewhere.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ntpsec | ntp")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${sg_pkg}/debian/conffiles ${sg_pkg}/debian/postinst ${sg_pkg}/debian/prerm
    ${sg_pkg}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
