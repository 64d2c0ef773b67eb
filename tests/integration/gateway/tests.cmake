# The gateway's check with a WebSocket client and a MessagePack encoder that we did not write.
add_executable(gateway_echo ${CMAKE_CURRENT_LIST_DIR}/tools/gateway_echo.cpp)
target_link_libraries(gateway_echo PRIVATE sdk platform)
# Debian's interpreter, the one python3-websockets and python3-msgpack are installed for.
find_program(GATEWAY_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_test(NAME integration.gateway.standard_client
  COMMAND ${GATEWAY_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/standard_gateway_client.py
    $<TARGET_FILE:gateway_echo>)
set_tests_properties(integration.gateway.standard_client PROPERTIES TIMEOUT 60)
