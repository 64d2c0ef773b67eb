include(${CMAKE_CURRENT_SOURCE_DIR}/integration/net/tests.cmake)
include(${CMAKE_CURRENT_SOURCE_DIR}/integration/keyring/tests.cmake)
include(${CMAKE_CURRENT_SOURCE_DIR}/process/tests.cmake)
include(${CMAKE_CURRENT_SOURCE_DIR}/deploy/tests.cmake)
