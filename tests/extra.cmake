include(${CMAKE_CURRENT_SOURCE_DIR}/integration/net/tests.cmake)
