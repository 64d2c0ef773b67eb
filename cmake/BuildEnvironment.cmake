# Generates the build's constant record. The source fingerprint is a SHA-256 over every
# source file's path and content hash, taken when the project is configured. Only the source
# folders are searched: a recursive pattern at the top would also find the copies that build
# folders and package staging keep (build/*/app/project.cfg), so every new build folder would
# change the fingerprint and force the others to configure and rebuild again.
file(GLOB_RECURSE _fingerprint_files CONFIGURE_DEPENDS
  RELATIVE ${CMAKE_SOURCE_DIR}
  ${CMAKE_SOURCE_DIR}/platform/*.cpp ${CMAKE_SOURCE_DIR}/platform/*.h
  ${CMAKE_SOURCE_DIR}/sdk/*.cpp ${CMAKE_SOURCE_DIR}/sdk/*.h
  ${CMAKE_SOURCE_DIR}/game/*.cpp ${CMAKE_SOURCE_DIR}/game/*.h
  ${CMAKE_SOURCE_DIR}/app/*.cpp ${CMAKE_SOURCE_DIR}/app/*.h
  ${CMAKE_SOURCE_DIR}/art/*.svg)
list(APPEND _fingerprint_files project.cfg)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/project.cfg)
list(SORT _fingerprint_files)
set(_fingerprint_input "")
foreach(_f IN LISTS _fingerprint_files)
  file(SHA256 ${CMAKE_SOURCE_DIR}/${_f} _h)
  string(APPEND _fingerprint_input "${_f} ${_h}\n")
endforeach()
string(SHA256 RELEASE_SOURCE_FINGERPRINT "${_fingerprint_input}")

string(REGEX REPLACE "/+$" "" WEBSITE_BASE_URL_TRIMMED "${WEBSITE_BASE_URL}")
string(REGEX REPLACE "^[a-zA-Z]+://([^/]+).*$" "\\1" WEBSITE_HOST "${WEBSITE_BASE_URL_TRIMMED}")
set(MULTIPLAYER_WS_URL "wss://${WEBSITE_HOST}/ravelmoor/ws")
set(MULTIPLAYER_HEALTH_URL "${WEBSITE_BASE_URL_TRIMMED}/api/games/realtime/servers?game_key=ravelmoor")
if(RAVELMOOR_ENVIRONMENT STREQUAL "sandbox")
  set(IS_SANDBOX true)
else()
  set(IS_SANDBOX false)
endif()

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_environment.h.in
  ${CMAKE_BINARY_DIR}/generated/platform/core/build_environment.h @ONLY)
