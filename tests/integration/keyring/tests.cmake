# The desktop credential store against gnome-keyring, in a D-Bus session and home of its own.
find_program(KEYRING_DAEMON gnome-keyring-daemon REQUIRED)
find_program(KEYRING_DBUS_RUN_SESSION dbus-run-session REQUIRED)
add_test(NAME integration.keyring.desktop_store
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_keyring.sh $<TARGET_FILE:integration_keyring>
    --gtest_filter=DesktopKeyring.StartsWithoutWriting*)
set_tests_properties(integration.keyring.desktop_store PROPERTIES TIMEOUT 120)
# An account link made by one run of the program is read back by the next, in two processes
# under one keyring, and its token is in no file of the test's home.
add_test(NAME integration.keyring.account_link
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_keyring.sh sh -c
    "RAVELMOOR_KEYRING_RUN=1 \"$0\" --gtest_filter=KeyringAccountLink.* && RAVELMOOR_KEYRING_RUN=2 \"$0\" --gtest_filter=KeyringAccountLink.*"
    $<TARGET_FILE:integration_keyring>)
set_tests_properties(integration.keyring.account_link PROPERTIES TIMEOUT 120)
