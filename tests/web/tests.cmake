# The browser page in Chromium (tests/web/run). The page is built apart, by scripts/build-web
# into RAVELMOOR_WEB_PAGE; without it the test is skipped. Each case has its own devsite on a
# free port and its own browser, so nothing is shared with other tests.
set(RAVELMOOR_WEB_PAGE ${CMAKE_SOURCE_DIR}/build/web/page CACHE PATH "The built browser page")
add_test(NAME web.page
  COMMAND ${CMAKE_COMMAND} -E env
    RAVELMOOR_WEB_PAGE=${RAVELMOOR_WEB_PAGE}
    RAVELMOOR_DEVSITE=$<TARGET_FILE:devsite>
    RAVELMOOR_GAME=$<TARGET_FILE:ravelmoor>
    RAVELMOOR_WEB_OUTPUT=${CMAKE_BINARY_DIR}/web-test-output
    ${CMAKE_CURRENT_LIST_DIR}/run)
set_tests_properties(web.page PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/web-test-output)

# The page's settings-file reader, compiled natively under other names beside the desktop's inih.
add_executable(unit_web_ini ${CMAKE_CURRENT_LIST_DIR}/ini_test.cpp
  ${CMAKE_SOURCE_DIR}/platform/web/ini.cpp)
set_source_files_properties(${CMAKE_SOURCE_DIR}/platform/web/ini.cpp PROPERTIES
  COMPILE_DEFINITIONS "ini_parse_string=web_ini_parse_string;ini_parse_file=web_ini_parse_file")
target_link_libraries(unit_web_ini PRIVATE PkgConfig::INIH GTest::gtest GTest::gtest_main)
gtest_discover_tests(unit_web_ini DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)
include(${CMAKE_CURRENT_LIST_DIR}/online/tests.cmake)
