# Debian packages, one per component (scripts/package builds all three):
#   ravelmoor             the game: program, art, project settings, desktop entry and icon
#   ravelmoor-server      the room server: program, project settings, systemd unit, environment
#                         template in /etc/ravelmoor
#   libravelmoor-kit-dev  the online kit for other games: headers, static libraries, CMake and
#                         pkg-config files (cmake/KitInstall.cmake), its documentation
# The programs find their read-only files in PREFIX/share/<program name> (os::installed_data_dir).
set(RAVELMOOR_DEPLOY_DIR ${CMAKE_SOURCE_DIR}/deploy)
set(RAVELMOOR_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)

# The game.
install(TARGETS ravelmoor RUNTIME DESTINATION bin COMPONENT game)
install(FILES ${CMAKE_SOURCE_DIR}/project.cfg DESTINATION share/ravelmoor COMPONENT game)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/art/ DESTINATION share/ravelmoor/art COMPONENT game
  FILES_MATCHING PATTERN "*.svg")
install(FILES ${RAVELMOOR_DEPLOY_DIR}/desktop/ravelmoor.desktop
  DESTINATION share/applications COMPONENT game)
install(FILES ${RAVELMOOR_DEPLOY_DIR}/desktop/ravelmoor.svg
  DESTINATION share/icons/hicolor/scalable/apps COMPONENT game)

# The room server. The environment template carries this build's website address and
# environment, the only values the server accepts for them.
configure_file(${RAVELMOOR_DEPLOY_DIR}/systemd/ravelmoor-server.env.in
  ${RAVELMOOR_PACKAGING_DIR}/ravelmoor-server.env @ONLY)
install(TARGETS ravelmoor-server RUNTIME DESTINATION bin COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/project.cfg DESTINATION share/ravelmoor-server COMPONENT server)
install(FILES ${RAVELMOOR_DEPLOY_DIR}/systemd/ravelmoor-server.service
  DESTINATION lib/systemd/system COMPONENT server)
install(FILES ${RAVELMOOR_PACKAGING_DIR}/ravelmoor-server.env
  DESTINATION /etc/ravelmoor COMPONENT server)
install(FILES ${RAVELMOOR_DEPLOY_DIR}/systemd/README.md
  DESTINATION share/doc/ravelmoor-server COMPONENT server)

# The online kit.
include(${CMAKE_CURRENT_LIST_DIR}/KitInstall.cmake)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/kit/ DESTINATION share/doc/libravelmoor-kit-dev
  COMPONENT kit FILES_MATCHING PATTERN "*.md")

# Maintainer scripts: systemd rereads its units when one is installed or removed; the service is
# not enabled, as it cannot run before its environment is filled in. Installed into another root
# (dpkg sets DPKG_ROOT) they leave the running system alone.
file(WRITE ${RAVELMOOR_PACKAGING_DIR}/server/conffiles "/etc/ravelmoor/ravelmoor-server.env\n")
foreach(_script postinst postrm)
  file(WRITE ${RAVELMOOR_PACKAGING_DIR}/server/${_script}
    "#!/bin/sh\nset -e\n"
    "if [ -z \"\${DPKG_ROOT:-}\" ] && [ -d /run/systemd/system ]; then\n"
    "  systemctl daemon-reload >/dev/null || true\nfi\n")
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ravelmoor)
set(CPACK_PACKAGE_VENDOR "RAVELMOOR")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "RAVELMOOR developers <developers@ravelmoor.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL game server)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_GAME_PACKAGE_NAME ravelmoor)
set(CPACK_COMPONENT_GAME_DESCRIPTION
  "RAVELMOOR, a plague doctor game\n The desktop game, alone or online with friends.")
# The fonts the painter asks for by name.
set(CPACK_DEBIAN_GAME_PACKAGE_DEPENDS "fonts-ebgaramond, fonts-cantarell, fonts-dejavu-core")
set(CPACK_DEBIAN_GAME_PACKAGE_RECOMMENDS "gnome-keyring, xdg-utils")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME ravelmoor-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
  "RAVELMOOR room server\n The headless room server for online play, with a systemd unit.")
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "systemd")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  "${RAVELMOOR_PACKAGING_DIR}/server/conffiles;${RAVELMOOR_PACKAGING_DIR}/server/postinst;${RAVELMOOR_PACKAGING_DIR}/server/postrm")

# The kit's package: static libraries, so a game's build needs the development packages of what
# they were built against (cmake/kit/RavelmoorKitConfig.cmake.in finds them).
set(CPACK_DEBIAN_KIT_PACKAGE_NAME libravelmoor-kit-dev)
set(CPACK_DEBIAN_KIT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_KIT_DESCRIPTION
  "RAVELMOOR online kit, development files\n Account linking, cloud save, lobbies, room sessions, a room server and a realtime\n kit (allocation, client, dedicated server), as C++20 static libraries with CMake\n and pkg-config files.")
set(CPACK_DEBIAN_KIT_PACKAGE_DEPENDS
  "nlohmann-json3-dev (>= 3.10), libtsl-ordered-map-dev, libboost1.81-dev, libsimdjson-dev, libssl-dev, libcurl4-openssl-dev | libcurl-dev, libenet-dev, libinih-dev, libre2-dev, libsecret-1-dev, libsdl2-dev, libsdl2-mixer-dev, libcairo2-dev, libpango1.0-dev, librsvg2-dev, pkgconf | pkg-config")
set(CPACK_DEBIAN_KIT_PACKAGE_RECOMMENDS "cmake (>= 3.25), g++ (>= 4:12)")
# The lobby panel and dialogs draw with the fonts the painter asks for by name.
set(CPACK_DEBIAN_KIT_PACKAGE_SUGGESTS "fonts-ebgaramond, fonts-cantarell, fonts-dejavu-core")

include(CPack)

# The kit carries a version of its own, and CPack gives every component of one run the same one,
# so its package is made by a run of its own: cpack --config CPackKitConfig.cmake.
file(WRITE ${CMAKE_BINARY_DIR}/CPackKitConfig.cmake
  "include(\"${CMAKE_BINARY_DIR}/CPackConfig.cmake\")\n"
  "set(CPACK_COMPONENTS_ALL kit)\n"
  "set(CPACK_PACKAGE_VERSION ${RAVELMOOR_KIT_VERSION})\n"
  "set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)\n")
