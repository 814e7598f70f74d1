# The Debian package, lumivane-server_<version>_<arch>.deb, made by CPack's DEB generator from
# the install rules with the prefix /usr (`cpack --preset deb`, after the default build):
#
#   /usr/lib/lumivane-server/Lumivane Server.app   the bundle
#   /usr/bin/lumivane-server                        the launcher
#   /usr/share/applications, /usr/share/icons       the menu entry and its icon
#   /etc/xdg/autostart                              the autostart entry
#   /lib/systemd/system                             the root helper's socket and service units,
#                                                   the service running the bundle's helper, and
#                                                   the daemon's units running the bundle's daemon
#   /usr/share/polkit-1/actions                     the helper's polkit action
#
# The package enables the helper's socket itself, so the application finds the helper enabled
# and never registers a copy of its own. The daemon's units stay disabled until the application
# installs the daemon, which then only enables them. Its maintainer scripts (packaging/debian)
# disable the daemon when the package goes, restart it on the new binaries when the package is
# upgraded (moving an earlier version's copy in /usr/local onto the package's units), and purge
# its data and logs.

set(lvs_package_name "lumivane-server")
set(lvs_debian_dir "${PROJECT_SOURCE_DIR}/packaging/debian")
set(lvs_package_build_dir "${CMAKE_BINARY_DIR}/debian-package")

# What only the package installs (not `cmake --install`, where the application registers its
# own helper): the component below, which CPack adds to the default one.
set(lvs_package_only "debian-system-files")

# The helper's units as the package ships them: the service runs the helper inside the
# installed bundle (quoted: the bundle's name has a space in it).
set(lvs_packaged_helper "/usr/${LVS_BUNDLE_INSTALL_DIR}/Contents/Resources/PrivilegedHelper/lvs-privileged-helper")
file(READ "${LVS_PRIVILEGED_HELPER_DIST_DIR}/kestrin.lumivane.server.privileged-helper.service" lvs_helper_service)
string(REGEX REPLACE "\nExecStart=[^\n]*" "\nExecStart=\"${lvs_packaged_helper}\"" lvs_helper_service
       "${lvs_helper_service}")
file(GENERATE OUTPUT "${lvs_package_build_dir}/kestrin.lumivane.server.privileged-helper.service"
     CONTENT "${lvs_helper_service}")
install(FILES "${lvs_package_build_dir}/kestrin.lumivane.server.privileged-helper.service"
              "${LVS_PRIVILEGED_HELPER_DIST_DIR}/kestrin.lumivane.server.privileged-helper.socket"
        DESTINATION /lib/systemd/system
        COMPONENT ${lvs_package_only} EXCLUDE_FROM_ALL)
# The daemon's units as the package ships them, disabled until the application (or an
# administrator) installs the daemon: its two parts run inside the installed bundle (quoted:
# the bundle's name has a space in it), so nothing is copied out of the package's own tree.
set(lvs_packaged_server_binaries "/usr/${LVS_BUNDLE_INSTALL_DIR}/Contents/Resources/ServerBinaries")
set(lvs_packaged_daemon_units "")
foreach(unit kestrin.lumivane-server.service kestrin.lumivane-server-actions.service)
    file(READ "${LVS_DAEMON_DIST_DIR}/${unit}" lvs_unit_text)
    string(REGEX REPLACE "\nExecStart=/usr/local/libexec/lumivane-server/([^ \n]+)"
           "\nExecStart=\"${lvs_packaged_server_binaries}/\\1\"" lvs_unit_text "${lvs_unit_text}")
    file(GENERATE OUTPUT "${lvs_package_build_dir}/${unit}" CONTENT "${lvs_unit_text}")
    list(APPEND lvs_packaged_daemon_units "${lvs_package_build_dir}/${unit}")
endforeach()
install(FILES ${lvs_packaged_daemon_units}
              "${LVS_DAEMON_DIST_DIR}/kestrin.lumivane-server.socket"
              "${LVS_DAEMON_DIST_DIR}/kestrin.lumivane-server-tls.socket"
              "${LVS_DAEMON_DIST_DIR}/kestrin.lumivane-server-actions.socket"
        DESTINATION /lib/systemd/system
        COMPONENT ${lvs_package_only} EXCLUDE_FROM_ALL)
# The network part's system user, made by the maintainer script (and again by the privileged
# part's socket unit where the daemon was copied), and what it may do on the system bus.
install(FILES "${LVS_DAEMON_DIST_DIR}/lumivane-server.sysusers"
        DESTINATION /usr/lib/sysusers.d RENAME lumivane-server.conf
        COMPONENT ${lvs_package_only} EXCLUDE_FROM_ALL)
install(FILES "${LVS_DAEMON_DIST_DIR}/kestrin.lumivane-server-bus.conf"
        DESTINATION /usr/share/dbus-1/system.d RENAME kestrin.lumivane-server.conf
        COMPONENT ${lvs_package_only} EXCLUDE_FROM_ALL)
# Lintian's word on that policy, which denies its own user alone every call but those named.
install(FILES "${lvs_debian_dir}/lintian-overrides"
        DESTINATION share/lintian/overrides RENAME ${lvs_package_name}
        COMPONENT ${lvs_package_only} EXCLUDE_FROM_ALL)
install(FILES "${LVS_PRIVILEGED_HELPER_DIST_DIR}/kestrin.lumivane.server.policy"
        DESTINATION /usr/share/polkit-1/actions
        COMPONENT ${lvs_package_only} EXCLUDE_FROM_ALL)

# Debian's documentation: the copyright file, the changelog (a native package's: the version
# has no Debian revision) and the manual pages of the two commands in bin, compressed as
# policy asks.
install(FILES "${lvs_debian_dir}/copyright" DESTINATION share/doc/${lvs_package_name}
        COMPONENT ${lvs_package_only} EXCLUDE_FROM_ALL)
set(lvs_changelog "${lvs_package_build_dir}/changelog.gz")
add_custom_command(OUTPUT "${lvs_changelog}"
                   COMMAND gzip -9 -n -c "${lvs_debian_dir}/changelog" > "${lvs_changelog}"
                   DEPENDS "${lvs_debian_dir}/changelog"
                   VERBATIM)
set(lvs_manual_pages "")
foreach(page lumivane-server.1 lvs-remote.1)
    set(compressed "${lvs_package_build_dir}/${page}.gz")
    add_custom_command(OUTPUT "${compressed}"
                       COMMAND gzip -9 -n -c "${PROJECT_SOURCE_DIR}/packaging/${page}" > "${compressed}"
                       DEPENDS "${PROJECT_SOURCE_DIR}/packaging/${page}"
                       VERBATIM)
    list(APPEND lvs_manual_pages "${compressed}")
endforeach()
add_custom_target(lvs-package-documents ALL DEPENDS "${lvs_changelog}" ${lvs_manual_pages})
install(FILES ${lvs_manual_pages} DESTINATION share/man/man1
        COMPONENT ${lvs_package_only} EXCLUDE_FROM_ALL)
install(FILES "${lvs_changelog}" DESTINATION share/doc/${lvs_package_name}
        COMPONENT ${lvs_package_only} EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR "DEB")
# One package of both components.
set(CPACK_COMPONENTS_ALL Unspecified ${lvs_package_only})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_NAME "${lvs_package_name}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Lumivane Server maintainers <maintainers@lumivane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote control of this computer over the local network")
# The long description below the summary (CPack puts the summary first and indents the lines).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Lumivane Server lets other devices on the local network lock this computer,
keep it awake, send media keys and schedule power actions through a small
HTTP API served by a daemon. A tray application installs and watches the
daemon through a root helper authorised by polkit.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://lumivane.invalid/server")
# Depends from the binaries' shared libraries (dpkg-shlibdeps), plus what the helper and the
# daemon run or talk to.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# LumivaneShared is the bundle's own: dpkg-shlibdeps reads an RPATH only up to a space, and
# lvs-remote's points into the bundle, whose name has one.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "usr/${LVS_BUNDLE_INSTALL_DIR}/Contents/Resources/ServerBinaries/lib")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd, polkitd, pkexec, dbus")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${lvs_debian_dir}/postinst;${lvs_debian_dir}/prerm;${lvs_debian_dir}/postrm;${lvs_debian_dir}/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
