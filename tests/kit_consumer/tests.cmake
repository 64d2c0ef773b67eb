# The installed kit used from outside: run_consumer.py installs the "kit" component into an
# empty prefix and builds and runs project/ against it, with devsite and the realtime sample
# server. The sample is made after tests/, so it is named by its target.
find_program(RAVELMOOR_KIT_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(TARGET devsite)
  add_test(NAME kit.consumer_installed
    COMMAND ${RAVELMOOR_KIT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/run_consumer.py ${CMAKE_BINARY_DIR}
      $<TARGET_FILE:devsite> $<TARGET_FILE:ravelmoor-realtime-sample>)
  set_tests_properties(kit.consumer_installed PROPERTIES TIMEOUT 900)
endif()
