# The online kit as a package for other games (component "kit", the libravelmoor-kit-dev
# package): the public headers, the four static libraries, a CMake package (find_package
# (RavelmoorKit), targets RavelmoorKit::sdk and RavelmoorKit::sdk_ui) and pkg-config files
# (ravelmoor-kit, ravelmoor-kit-ui).
#
# Static libraries: a game links the kit into its own program and ships one file; the kit makes
# no promise of a stable binary interface between versions (its calls pass records and
# std::string), so a shared library would only invite mismatches. The libraries live in a folder
# of their own, as their names (libsdk.a, libplatform.a) are the build's, not the system's.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The kit's version moves with its headers and behaviour, not with the game's releases.
set(RAVELMOOR_KIT_VERSION 0.1.0)
string(REPLACE "." ";" _kit_version_parts ${RAVELMOOR_KIT_VERSION})
list(GET _kit_version_parts 0 RAVELMOOR_KIT_VERSION_MAJOR)
list(GET _kit_version_parts 1 RAVELMOOR_KIT_VERSION_MINOR)
list(GET _kit_version_parts 2 RAVELMOOR_KIT_VERSION_PATCH)
configure_file(${CMAKE_SOURCE_DIR}/cmake/kit/quova_kit_version.h.in
  ${CMAKE_BINARY_DIR}/generated/sdk/quova_kit_version.h @ONLY)

set(KIT_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/ravelmoor-kit)
set(KIT_LIB_DIR ${CMAKE_INSTALL_LIBDIR}/ravelmoor-kit)
set(KIT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/RavelmoorKit)
set(KIT_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(KIT_STAGING ${CMAKE_BINARY_DIR}/packaging/kit)

install(TARGETS platform platform_ui sdk sdk_ui EXPORT RavelmoorKitTargets
  ARCHIVE DESTINATION ${KIT_LIB_DIR} COMPONENT kit
  INCLUDES DESTINATION ${KIT_INCLUDE_DIR})
install(EXPORT RavelmoorKitTargets NAMESPACE RavelmoorKit:: DESTINATION ${KIT_CMAKE_DIR}
  COMPONENT kit)

# Headers keep their folders, so a game includes them as the kit does ("sdk/quova_room_session.h").
# The test doubles are left out: no shipped program links them. platform/native and platform/web
# hold backends only, with the third-party headers they need.
foreach(_area platform/core platform/net platform/ui sdk)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${_area}/ DESTINATION ${KIT_INCLUDE_DIR}/${_area}
    COMPONENT kit FILES_MATCHING PATTERN "*.h"
    PATTERN "tree_harness.h" EXCLUDE PATTERN "memory_transport.h" EXCLUDE
    PATTERN "http_fake.h" EXCLUDE)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/generated/platform/core/build_environment.h
  DESTINATION ${KIT_INCLUDE_DIR}/platform/core COMPONENT kit)
install(FILES ${CMAKE_BINARY_DIR}/generated/sdk/quova_kit_version.h
  DESTINATION ${KIT_INCLUDE_DIR}/sdk COMPONENT kit)

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/kit/RavelmoorKitConfig.cmake.in
  ${KIT_STAGING}/RavelmoorKitConfig.cmake INSTALL_DESTINATION ${KIT_CMAKE_DIR})
# 0.x: a new minor version may change the headers.
write_basic_package_version_file(${KIT_STAGING}/RavelmoorKitConfigVersion.cmake
  VERSION ${RAVELMOOR_KIT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${KIT_STAGING}/RavelmoorKitConfig.cmake ${KIT_STAGING}/RavelmoorKitConfigVersion.cmake
  DESTINATION ${KIT_CMAKE_DIR} COMPONENT kit)

# pkg-config finds the prefix from where the file lies, so an install under any --prefix works.
file(RELATIVE_PATH KIT_PC_TO_PREFIX /root/${KIT_PC_DIR} /root)
string(REGEX REPLACE "/$" "" KIT_PC_TO_PREFIX "${KIT_PC_TO_PREFIX}")
if(RAVELMOOR_SANITIZE)
  set(KIT_PC_SANITIZE -fsanitize=address,undefined)
else()
  set(KIT_PC_SANITIZE "")
endif()
foreach(_pc ravelmoor-kit ravelmoor-kit-ui)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/kit/${_pc}.pc.in ${KIT_STAGING}/${_pc}.pc @ONLY)
  install(FILES ${KIT_STAGING}/${_pc}.pc DESTINATION ${KIT_PC_DIR} COMPONENT kit)
endforeach()
