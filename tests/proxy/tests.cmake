# The TLS proxy (tools/tls-proxy) with the real site and the real server process. The site has to
# answer on the build's own website address, so these share its lock with the process tests.
add_executable(proxy_tls ${CMAKE_CURRENT_LIST_DIR}/tls_proxy_test.cpp)
target_include_directories(proxy_tls PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(proxy_tls PRIVATE sdk platform GTest::gtest GTest::gtest_main)
target_compile_definitions(proxy_tls PRIVATE
  RAVELMOOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  PROXY_SCRIPT="${CMAKE_SOURCE_DIR}/tools/tls-proxy/start"
  STACK_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/online-stack"
  BINARY_DIR="${CMAKE_BINARY_DIR}"
  SERVER_PATH="$<TARGET_FILE:ravelmoor-server>")
add_dependencies(proxy_tls ravelmoor-server)

ravelmoor_test_uses_devsite(proxy_tls)

add_test(NAME proxy.tls COMMAND proxy_tls)
set_tests_properties(proxy.tls PROPERTIES TIMEOUT 240 RESOURCE_LOCK website_port)
