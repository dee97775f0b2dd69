# What `cmake --install` puts where, and the Debian package made from it.
#
#   <prefix>/bin/Korvan                         the client (korvan-cli beside it, when built)
#   <prefix>/<libdir>/korvan/korvan-webengine.so  the web engine module, loaded at the first web view
#   <prefix>/<libdir>/korvan/korvan-services.so   the network and keyring services, loaded at start
#   <prefix>/share/korvan/images/               the skin's pictures
#   <prefix>/share/korvan/html/                 the local content pages
#   <prefix>/share/korvan/data.ini              the distributor's identity file (channel id)
#   <prefix>/share/applications/korvan.desktop  the menu entry
#   <prefix>/share/icons/hicolor/NxN/apps/korvan.png
#   <prefix>/lib/systemd/user/korvan-keep-online.service  keep-online as a user service
#   <prefix>/share/doc/korvan/copyright, changelog.gz
#   <prefix>/share/man/man1/Korvan.1.gz, korvan-cli.1.gz
#   <prefix>/share/bash-completion/completions/korvan-cli
#   <prefix>/share/metainfo/org.example.korvan.metainfo.xml  the software centres' entry
#
# The program finds share/korvan and its module relative to its own folder
# (KORVAN_SHARED_FROM_PROGRAM, KORVAN_MODULE_FROM_PROGRAM, compiled in), so an
# installed tree can move.

set(KORVAN_CHANNEL_ID "0" CACHE STRING
  "The distribution channel id in the installed data.ini (the usage report's channelNo)")
set(KORVAN_PACKAGE_MAINTAINER "Korvan developers <korvan@example.org>" CACHE STRING
  "The Maintainer field of the Debian package, its changelog and its copyright's contact")
# The earlier default, kept in existing build trees' caches: lintian refuses
# a mail host without a domain.
if(KORVAN_PACKAGE_MAINTAINER STREQUAL "Korvan developers <korvan@localhost>")
  set_property(CACHE KORVAN_PACKAGE_MAINTAINER PROPERTY VALUE
    "Korvan developers <korvan@example.org>")
endif()

set(KORVAN_SHARED_DIR ${CMAKE_INSTALL_DATADIR}/korvan)

install(TARGETS Korvan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS korvan-webengine korvan-services LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/korvan)
# The command-line client joins the client in bin/ once it is part of the build.
if(TARGET korvan-cli)
  install(TARGETS korvan-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/images/ DESTINATION ${KORVAN_SHARED_DIR}/images
  FILES_MATCHING PATTERN "*.png")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/html/ DESTINATION ${KORVAN_SHARED_DIR}/html)

# An empty user id asks the client for an identity at the first logon.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/install/data.ini
  CONTENT "[info]\nchannelid=@KORVAN_CHANNEL_ID@\nuserid=\n" @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/data.ini DESTINATION ${KORVAN_SHARED_DIR})

# The icon at the theme's sizes, scaled from our artwork when the build runs.
set(KORVAN_ICON_SIZES 16 22 24 32 48 64 128 256)
set(KORVAN_ICON_DIR ${CMAKE_BINARY_DIR}/icons/hicolor)
set(KORVAN_ICON_FILES)
foreach(size ${KORVAN_ICON_SIZES})
  list(APPEND KORVAN_ICON_FILES ${KORVAN_ICON_DIR}/${size}x${size}/apps/korvan.png)
endforeach()
add_custom_command(OUTPUT ${KORVAN_ICON_FILES}
  COMMAND scale_icon ${PROJECT_SOURCE_DIR}/resources/images/app256.png ${KORVAN_ICON_DIR} korvan
    ${KORVAN_ICON_SIZES}
  DEPENDS scale_icon ${PROJECT_SOURCE_DIR}/resources/images/app256.png
  COMMENT "Scaling the program icon")
add_custom_target(korvan_icons ALL DEPENDS ${KORVAN_ICON_FILES})
install(DIRECTORY ${KORVAN_ICON_DIR} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# The menu entry names the installed program and folder, and keep-online's
# systemd user unit the installed korvan-cli, so both are written when the
# prefix is final: at install time (`cmake --install --prefix` and CPack both
# choose it then). The unit goes where systemd looks for the units of
# installed packages (/usr/lib/systemd/user, /usr/local/lib/systemd/user;
# not the multiarch libdir).
install(CODE "
  set(KORVAN_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(KORVAN_SHARED_DIR \"${KORVAN_SHARED_DIR}\")
  set(KORVAN_DESKTOP_IN \"${PROJECT_SOURCE_DIR}/resources/korvan.desktop.in\")
  set(KORVAN_DESKTOP_OUT \"${CMAKE_BINARY_DIR}/install/korvan.desktop\")")
if(TARGET korvan-cli)
  install(CODE "
    set(KORVAN_UNIT_IN \"${PROJECT_SOURCE_DIR}/resources/systemd/korvan-keep-online.service.in\")
    set(KORVAN_UNIT_OUT \"${CMAKE_BINARY_DIR}/install/korvan-keep-online.service\")")
endif()
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/WriteInstallEntries.cmake)
install(FILES ${CMAKE_BINARY_DIR}/install/korvan.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
if(TARGET korvan-cli)
  install(FILES ${CMAKE_BINARY_DIR}/install/korvan-keep-online.service
    DESTINATION lib/systemd/user)
endif()

# The package's documents: the copyright in Debian's machine-readable format
# and the changelog, compressed as Debian keeps them (gzip -9n: no name, no
# time stamp, so the package builds the same every time). Both name the
# maintainer.
set(KORVAN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/korvan)
configure_file(${PROJECT_SOURCE_DIR}/resources/package/copyright.in
  ${CMAKE_BINARY_DIR}/install/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/package/changelog.in
  ${CMAKE_BINARY_DIR}/install/changelog @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/copyright DESTINATION ${KORVAN_DOC_DIR})
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/install/changelog.gz
  COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/install/changelog > ${CMAKE_BINARY_DIR}/install/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/install/changelog
  COMMENT "Compressing the package's changelog")
add_custom_target(korvan_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/install/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/install/changelog.gz DESTINATION ${KORVAN_DOC_DIR})

# The manual pages, compressed as Debian keeps them (as the changelog); the
# bash completion of korvan-cli; the software centres' AppStream entry.
set(KORVAN_MAN_PAGES Korvan.1)
if(TARGET korvan-cli)
  list(APPEND KORVAN_MAN_PAGES korvan-cli.1)
endif()
set(KORVAN_MAN_FILES)
foreach(page ${KORVAN_MAN_PAGES})
  configure_file(${PROJECT_SOURCE_DIR}/resources/man/${page} ${CMAKE_BINARY_DIR}/install/${page} @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/install/${page}.gz
    COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/install/${page} > ${CMAKE_BINARY_DIR}/install/${page}.gz
    DEPENDS ${CMAKE_BINARY_DIR}/install/${page}
    COMMENT "Compressing the manual page ${page}")
  list(APPEND KORVAN_MAN_FILES ${CMAKE_BINARY_DIR}/install/${page}.gz)
endforeach()
add_custom_target(korvan_man_pages ALL DEPENDS ${KORVAN_MAN_FILES})
install(FILES ${KORVAN_MAN_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET korvan-cli)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/completion/korvan-cli
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()
configure_file(${PROJECT_SOURCE_DIR}/resources/korvan.metainfo.xml
  ${CMAKE_BINARY_DIR}/install/org.example.korvan.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/org.example.korvan.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The Debian package: scripts/package builds it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KORVAN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Client for the KARU public WiFi hotspot (Tessaly)")
# CPack starts each line of the long description with the one blank Debian
# asks for; a second blank would make apt show the line as a verbatim block.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Connects the PC's wireless adapter to the KARU hotspot, signs the subscriber\non at the operator's portal and shows the time online, the signal and the\ndownload speed.")
# A build without the operator's addresses says so where apt shows it.
if(KORVAN_TESTBED_BUILD)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}, TESTBED BUILD")
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "\n.\nTESTBED BUILD: this package was built without the operator's addresses;\n"
    "it talks to the bundled testbed on 127.0.0.1 and cannot sign on at a real\n"
    "KARU hotspot.")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Dependencies are those of the libraries the program links, as
# dpkg-shlibdeps finds them; their packages bring what they load at run time
# (the web engine's helper process, Qt's X11 platform plugin).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own texts in Chinese (the message boxes' buttons) come from Qt's
# translations, which no library pulls in.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
# The wireless link goes through NetworkManager; the password through the
# desktop's Secret Service; the captions need a Chinese font. Qt's Wayland
# platform is loaded at run time, so no library link brings it in: without
# it the client needs an X server (XWayland) on a Wayland desktop.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "network-manager, gnome-keyring, fonts-wqy-zenhei, qt6-wayland")
include(CPack)
