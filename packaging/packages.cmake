# Debian packages, made by CPack from the build (cmake --build <dir> --target package):
#   qd6odbc   the driver (its own setup library; GTK is loaded only for the dialogs) and qdsetup,
#             registered with unixODBC's installer by its maintainer scripts;
#   qdserver  the server, its system user, data directory, users file and systemd unit.
# A sanitized build is never packaged.
if(QD_SANITIZE OR QD_TSAN OR NOT TARGET qdserver OR NOT TARGET qdsetup)
  return()
endif()

set(QD_DRIVER_NAME "QD6 ODBC Driver")
set(QD_PACKAGE_PREFIX /usr)
# Where Debian's unixODBC keeps its drivers: a private directory, as the library is a plug-in.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(QD_ODBC_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/odbc)
else()
  set(QD_ODBC_DIR lib/odbc)
endif()
set(QD_PACKAGE_MAINTAINER "qd6odbc maintainers <qd6odbc@example.org>"
    CACHE STRING "Maintainer field and changelog signature of the Debian packages")
set(QD_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)

# Files whose text names installed paths are filled in when they are installed, from the prefix
# actually installed into, so that they are right in a package (/usr) and after
# cmake --install --prefix alike. GZIP compresses them as Debian wants documentation.
function(qd_install_filled template dest_dir name component)
  cmake_parse_arguments(F "GZIP" "" "" ${ARGN})
  set(stage ${PROJECT_BINARY_DIR}/packaging/${component}/${name})
  set(gzip_step "")
  if(F_GZIP)
    set(gzip_step "execute_process(COMMAND gzip -9n -c \"${stage}\" OUTPUT_FILE \"${stage}.gz\"
                                    COMMAND_ERROR_IS_FATAL ANY)
                   set(stage \"${stage}.gz\")")
  else()
    set(gzip_step "set(stage \"${stage}\")")
  endif()
  install(CODE "
    set(QD_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(QD_ODBC_DIR \"${QD_ODBC_DIR}\")
    set(QD_DRIVER_NAME \"${QD_DRIVER_NAME}\")
    set(QD_VERSION \"${PROJECT_VERSION}\")
    set(QD_PACKAGE_MAINTAINER \"${QD_PACKAGE_MAINTAINER}\")
    configure_file(\"${template}\" \"${stage}\" @ONLY)
    ${gzip_step}
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${dest_dir}\" TYPE FILE
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"\${stage}\")"
    COMPONENT ${component})
endfunction()

# What each package holds.
install(TARGETS qd6odbc LIBRARY DESTINATION ${QD_ODBC_DIR} COMPONENT qd6odbc
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS qdsetup RUNTIME DESTINATION bin COMPONENT qd6odbc)
install(TARGETS qdserver RUNTIME DESTINATION sbin COMPONENT qdserver)
qd_install_filled(${QD_PACKAGING}/qd6odbc/odbcinst.ini.in share/qd6odbc odbcinst.ini qd6odbc)
qd_install_filled(${QD_PACKAGING}/qdserver/qdserver.service.in lib/systemd/system qdserver.service qdserver)
install(FILES ${QD_PACKAGING}/qdserver/default DESTINATION /etc/default RENAME qdserver COMPONENT qdserver)
qd_install_filled(${QD_PACKAGING}/qd6odbc/qdsetup.1 share/man/man1 qdsetup.1 qd6odbc GZIP)
qd_install_filled(${QD_PACKAGING}/qdserver/qdserver.8 share/man/man8 qdserver.8 qdserver GZIP)
foreach(package qd6odbc qdserver)
  qd_install_filled(${QD_PACKAGING}/changelog.in share/doc/${package} changelog ${package} GZIP)
  install(FILES ${QD_PACKAGING}/copyright DESTINATION share/doc/${package} COMPONENT ${package})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/qd6odbc COMPONENT qd6odbc)
install(FILES ${PROJECT_SOURCE_DIR}/server/README.md DESTINATION share/doc/qdserver COMPONENT qdserver)

# The maintainer scripts name the packaged paths.
set(QD_PREFIX ${QD_PACKAGE_PREFIX})
foreach(script postinst postrm)
  configure_file(${QD_PACKAGING}/qd6odbc/${script}.in ${PROJECT_BINARY_DIR}/packaging/control/qd6odbc/${script}
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                 WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qd6odbc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QD_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# Prefix and DESTDIR kept apart, so that the files filled in at install time name /usr, not the
# staging directory, and /etc/default can be installed.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${QD_PACKAGE_PREFIX})
set(CPACK_PACKAGING_INSTALL_PREFIX ${QD_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL qd6odbc qdserver)
# package_source: the tracked tree, without build trees and run/ (as .gitignore has them).
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/" "/build-[^/]*/" "/run/")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE qd6odbc)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_QD6ODBC_PACKAGE_NAME qd6odbc)
# dpkg-shlibdeps finds libodbcinst; the driver manager loads the driver, the scripts run
# odbcinst, and OpenSSL is loaded on the first encrypted connection, so those are named here.
set(CPACK_DEBIAN_QD6ODBC_PACKAGE_DEPENDS "libodbc2, odbcinst, libssl3")
set(CPACK_DEBIAN_QD6ODBC_PACKAGE_SUGGESTS "libgtk-3-0")
set(CPACK_DEBIAN_QD6ODBC_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/packaging/control/qd6odbc/postinst ${PROJECT_BINARY_DIR}/packaging/control/qd6odbc/postrm)
set(CPACK_COMPONENT_QD6ODBC_DESCRIPTION "ODBC driver for the Kelo QD database server
qd6odbc is an ODBC 3.x driver for the Kelo QD database server, loaded by the
unixODBC driver manager. It connects over TCP, optionally with TLS.

The package registers the driver with unixODBC under the name
${QD_DRIVER_NAME} and holds qdsetup, the console installer of the driver's
release folder. The data-source setup dialogs need GTK 3.")

set(CPACK_DEBIAN_QDSERVER_PACKAGE_NAME qdserver)
set(CPACK_DEBIAN_QDSERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_QDSERVER_PACKAGE_CONTROL_EXTRA
    ${QD_PACKAGING}/qdserver/postinst ${QD_PACKAGING}/qdserver/prerm ${QD_PACKAGING}/qdserver/postrm
    ${QD_PACKAGING}/qdserver/conffiles)
set(CPACK_COMPONENT_QDSERVER_DESCRIPTION "Kelo QD protocol server backed by SQLite
qdserver speaks the Kelo QD protocol that the qd6odbc driver expects of its
server and keeps the data in one SQLite file. It is the reference peer for
trying the driver out.

The package creates the system user qdserver, the data directory
/var/lib/qdserver and the users file /etc/qdserver/users, and installs a
systemd unit that is not enabled.")

include(CPack)
set(QD_PACKAGES ON)
