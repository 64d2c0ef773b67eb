# Generates the build's constant record. The source fingerprint is a SHA-256 over every
# source file's path and content hash, taken when the project is configured.
file(GLOB_RECURSE _fingerprint_files CONFIGURE_DEPENDS
  RELATIVE ${CMAKE_SOURCE_DIR}
  ${CMAKE_SOURCE_DIR}/platform/*.cpp ${CMAKE_SOURCE_DIR}/platform/*.h
  ${CMAKE_SOURCE_DIR}/sdk/*.cpp ${CMAKE_SOURCE_DIR}/sdk/*.h
  ${CMAKE_SOURCE_DIR}/game/*.cpp ${CMAKE_SOURCE_DIR}/game/*.h
  ${CMAKE_SOURCE_DIR}/app/*.cpp ${CMAKE_SOURCE_DIR}/app/*.h
  ${CMAKE_SOURCE_DIR}/art/*.svg ${CMAKE_SOURCE_DIR}/project.cfg)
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
