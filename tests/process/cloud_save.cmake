# The real game's cloud save against the real devsite on the build's own website address: one
# program whose cases run one after another, sharing the website port with the room server's.
add_executable(process_cloud_save ${CMAKE_CURRENT_LIST_DIR}/cloud_save_game_test.cpp)
target_include_directories(process_cloud_save PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(process_cloud_save PRIVATE sdk platform GTest::gtest GTest::gtest_main)
target_compile_definitions(process_cloud_save PRIVATE
  RAVELMOOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" RAVELMOOR_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(process_cloud_save ravelmoor)

ravelmoor_test_uses_devsite(process_cloud_save)

add_test(NAME process.cloud_save_game COMMAND process_cloud_save)
set_tests_properties(process.cloud_save_game PROPERTIES TIMEOUT 240 RESOURCE_LOCK website_port
  ENVIRONMENT "RAVELMOOR_MEMORY_CREDENTIALS=1")
