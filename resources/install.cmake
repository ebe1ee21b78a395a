# Desktop integration (launcher, icons, AppStream metadata, manual page, licence).
# Included by the top-level CMakeLists.txt after GNUInstallDirs; debian/ packages it.

set(QUORVEL_APP_ID io.github.quorvel.Quorvel)
set(QUORVEL_RES ${CMAKE_CURRENT_SOURCE_DIR}/resources)

# AppStream finds the launcher by the component id, so the installed name must be <id>.desktop.
install(FILES ${QUORVEL_RES}/quorvel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        RENAME ${QUORVEL_APP_ID}.desktop)
# The metadata and the manual page name the maker's addresses (QUORVEL_HOMEPAGE,
# QUORVEL_MAIL), written in as each format needs them.
string(REPLACE "&" "&amp;" QUORVEL_XML_HOMEPAGE "${QUORVEL_HOMEPAGE}")
set(QUORVEL_XML_MAIL "${QUORVEL_MAIL}")
string(REPLACE "-" "\\-" QUORVEL_MAN_HOMEPAGE "${QUORVEL_HOMEPAGE}")
string(REPLACE "-" "\\-" QUORVEL_MAN_MAIL "${QUORVEL_MAIL}")
set(QUORVEL_METAINFO ${CMAKE_CURRENT_BINARY_DIR}/${QUORVEL_APP_ID}.metainfo.xml)
configure_file(${QUORVEL_RES}/${QUORVEL_APP_ID}.metainfo.xml.in ${QUORVEL_METAINFO} @ONLY)
configure_file(${QUORVEL_RES}/quorvel.1.in ${CMAKE_CURRENT_BINARY_DIR}/quorvel.1 @ONLY)
install(FILES ${QUORVEL_METAINFO}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quorvel.1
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

# The terms of distribution beside the documentation (the Debian package points to
# /usr/share/common-licenses from its copyright file instead).
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The launcher and the metadata must pass their validators; the installed tree must
# hang together (desktop id, icon, metadata) as software centres read it.
if(QUORVEL_BUILD_TESTS)
  enable_testing()
  find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
  find_program(APPSTREAMCLI appstreamcli)
  if(DESKTOP_FILE_VALIDATE)
    add_test(NAME install.desktop_file_valid
             COMMAND ${DESKTOP_FILE_VALIDATE} ${QUORVEL_RES}/quorvel.desktop)
    set_tests_properties(install.desktop_file_valid PROPERTIES FAIL_REGULAR_EXPRESSION "error|warning" LABELS install)
  endif()
  if(APPSTREAMCLI)
    add_test(NAME install.metainfo_valid
             COMMAND ${APPSTREAMCLI} validate --no-net ${QUORVEL_METAINFO})
    add_test(NAME install.tree_valid
             COMMAND sh -c
                     "rm -rf \"$1\" && ${CMAKE_COMMAND} --install \"$2\" --prefix \"$1/usr\" >/dev/null \
&& ${APPSTREAMCLI} validate-tree --no-net \"$1\"" sh
                     ${CMAKE_BINARY_DIR}/install-check ${CMAKE_BINARY_DIR})
    set_tests_properties(install.metainfo_valid install.tree_valid PROPERTIES LABELS install)
  endif()
endif()
