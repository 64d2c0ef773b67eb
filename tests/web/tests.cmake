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
