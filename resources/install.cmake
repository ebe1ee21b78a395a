# Desktop integration (launcher, icons, AppStream metadata, manual page) and the
# Debian package. Included by the top-level CMakeLists.txt after GNUInstallDirs.

set(QUORVEL_APP_ID io.github.quorvel.Quorvel)
set(QUORVEL_RES ${CMAKE_CURRENT_SOURCE_DIR}/resources)

# AppStream finds the launcher by the component id, so the installed name must be <id>.desktop.
install(FILES ${QUORVEL_RES}/quorvel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        RENAME ${QUORVEL_APP_ID}.desktop)
install(FILES ${QUORVEL_RES}/${QUORVEL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${QUORVEL_RES}/quorvel.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Every drawn size goes into the hicolor theme under the name the launcher asks for.
file(GLOB QUORVEL_THEME_ICONS ${QUORVEL_RES}/icons/quorvel-*.png)
foreach(icon IN LISTS QUORVEL_THEME_ICONS)
  if(icon MATCHES "quorvel-([0-9]+)\\.png$")
    set(size ${CMAKE_MATCH_1})
    install(FILES ${icon}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME quorvel.png)
  endif()
endforeach()
if(EXISTS ${QUORVEL_RES}/icons/quorvel.svg)
  install(FILES ${QUORVEL_RES}/icons/quorvel.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# The terms of distribution, where Debian looks for them.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Quorvel
Upstream-Contact: Quorvel-Entwickler <quorvel@posteo.de>
Source: https://quorvel.github.io/

Files: *
Copyright: 2003-2026 Quorvel-Entwickler
License: Freeware
 Freeware: Nutzung und Weitergabe sind erlaubt, solange es unverändert bleibt.
 .
 Freeware: use and redistribution are permitted as long as the program stays
 unchanged.
")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian package: `cpack -G DEB` in the build directory.
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "Quorvel-Entwickler")
set(CPACK_PACKAGE_CONTACT "Quorvel-Entwickler <quorvel@posteo.de>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "set the clock from an internet time server or a network computer")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorvel is a small desktop program with a German user interface that sets the
computer's clock with one button. It asks an SNTP/NTP time server on the
internet or the local network for the time, or adopts the clock of another
computer on the Windows network through Samba's net command. The lists of
servers and computers are kept in ~/.config/quorvel.ini. The program can live
in the notification area, and `quorvel /a` updates the clock unattended, also
from cron without a display.

Setting the clock needs CAP_SYS_TIME: run it as root, or grant the right with
setcap (see quorvel(1) for what that means).")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://quorvel.github.io/")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${CPACK_PACKAGE_HOMEPAGE_URL}")
# dpkg-shlibdeps names the Qt 6, C++ and C runtime packages with the versions we were built against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Samba's `net` serves the network-computer source; the server source works without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "samba-common-bin")
# setcap, for granting CAP_SYS_TIME to the program file.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libcap2-bin")

include(CPack)

# The launcher and the metadata must pass their validators; the installed tree must
# hang together (desktop id, icon, metadata) as software centres read it.
if(QUORVEL_BUILD_TESTS)
  enable_testing()
  find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
  find_program(APPSTREAMCLI appstreamcli)
  if(DESKTOP_FILE_VALIDATE)
    add_test(NAME install.desktop_file_valid
             COMMAND ${DESKTOP_FILE_VALIDATE} ${QUORVEL_RES}/quorvel.desktop)
    set_tests_properties(install.desktop_file_valid PROPERTIES FAIL_REGULAR_EXPRESSION "error|warning")
  endif()
  if(APPSTREAMCLI)
    add_test(NAME install.metainfo_valid
             COMMAND ${APPSTREAMCLI} validate --no-net ${QUORVEL_RES}/${QUORVEL_APP_ID}.metainfo.xml)
    add_test(NAME install.tree_valid
             COMMAND sh -c
                     "rm -rf \"$1\" && ${CMAKE_COMMAND} --install \"$2\" --prefix \"$1/usr\" >/dev/null \
&& ${APPSTREAMCLI} validate-tree --no-net \"$1\"" sh
                     ${CMAKE_BINARY_DIR}/install-check ${CMAKE_BINARY_DIR})
  endif()
endif()
