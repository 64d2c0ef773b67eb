# The desktop credential store against gnome-keyring, in a D-Bus session and home of its own.
find_program(KEYRING_DAEMON gnome-keyring-daemon REQUIRED)
find_program(KEYRING_DBUS_RUN_SESSION dbus-run-session REQUIRED)
add_test(NAME integration.keyring.desktop_store
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_keyring.sh $<TARGET_FILE:integration_keyring>
    --gtest_filter=DesktopKeyring.StartsWithoutWriting*)
set_tests_properties(integration.keyring.desktop_store PROPERTIES TIMEOUT 120)
