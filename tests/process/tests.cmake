# The real server process against the real website. The site has to answer on the build's own
# website address (the server refuses any other), so these cases share one port and run one
# after another inside a single test program instead of in parallel.
add_executable(process_server ${CMAKE_CURRENT_LIST_DIR}/server_process_test.cpp)
target_include_directories(process_server PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(process_server PRIVATE sdk platform GTest::gtest GTest::gtest_main)
target_compile_definitions(process_server PRIVATE
  RAVELMOOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  SERVER_PATH="$<TARGET_FILE:ravelmoor-server>")
add_dependencies(process_server ravelmoor-server)

ravelmoor_test_uses_devsite(process_server)

add_test(NAME process.room_server COMMAND process_server)
set_tests_properties(process.room_server PROPERTIES TIMEOUT 240 RESOURCE_LOCK website_port)

# Two real games meet through the real website and room server; the same website port as above.
add_executable(process_rooms ${CMAKE_CURRENT_LIST_DIR}/rooms_meeting_test.cpp)
target_include_directories(process_rooms PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR})
target_link_libraries(process_rooms PRIVATE sdk platform GTest::gtest GTest::gtest_main)
target_compile_definitions(process_rooms PRIVATE
  RAVELMOOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  RAVELMOOR_BINARY_DIR="${CMAKE_BINARY_DIR}"
  SERVER_PATH="$<TARGET_FILE:ravelmoor-server>")
add_dependencies(process_rooms ravelmoor-server ravelmoor)
ravelmoor_test_uses_devsite(process_rooms)
add_test(NAME process.rooms_meeting COMMAND process_rooms)
set_tests_properties(process.rooms_meeting PROPERTIES TIMEOUT 240 RESOURCE_LOCK website_port
  ENVIRONMENT "RAVELMOOR_MEMORY_CREDENTIALS=1")
