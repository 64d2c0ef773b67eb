# The page built for the local TLS proxy (scripts/build-web --website …) in Chromium against the
# whole online road and the real native game. The site answers on the build's own website
# address and the page knows only the proxy's fixed port, so this shares the website port's lock.
set(RAVELMOOR_WEB_ONLINE_PAGE ${CMAKE_SOURCE_DIR}/build/web-online/page CACHE PATH
  "The browser page built for the local TLS proxy")
add_test(NAME web.online
  COMMAND ${CMAKE_COMMAND} -E env
    RAVELMOOR_WEB_ONLINE_PAGE=${RAVELMOOR_WEB_ONLINE_PAGE}
    RAVELMOOR_BUILD_DIR=${CMAKE_BINARY_DIR}
    RAVELMOOR_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    RAVELMOOR_WEBSITE_BASE_URL=${WEBSITE_BASE_URL}
    RAVELMOOR_WEB_OUTPUT=${CMAKE_BINARY_DIR}/web-test-output
    ${CMAKE_CURRENT_LIST_DIR}/run)
set_tests_properties(web.online PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
  RESOURCE_LOCK website_port)
