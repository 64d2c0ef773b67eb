# The network tests' own needs: the small HTTP server, and a client that we did not write.
pkg_check_modules(NET_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(integration_net PRIVATE PkgConfig::NET_HTTPLIB)

add_executable(net_ws_echo ${CMAKE_CURRENT_LIST_DIR}/tools/ws_echo.cpp)
target_link_libraries(net_ws_echo PRIVATE platform)
# Debian's interpreter, the one python3-websockets is installed for.
find_program(NET_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_test(NAME integration.net.standard_websocket_client
  COMMAND ${NET_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/standard_client.py $<TARGET_FILE:net_ws_echo>)
set_tests_properties(integration.net.standard_websocket_client PROPERTIES TIMEOUT 60)
find_package(OpenSSL REQUIRED)
target_link_libraries(integration_net PRIVATE OpenSSL::SSL OpenSSL::Crypto)
