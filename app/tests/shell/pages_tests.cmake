# The relay's popup script, the page commands and the remote-server check.
add_executable(shell_pages_test ${CMAKE_CURRENT_LIST_DIR}/pages_popup_script_test.cpp)
target_link_libraries(shell_pages_test PRIVATE quav_shell GTest::gtest_main PkgConfig::JSC)
# The command and probe tests run against the shared loopback servers.
if(TARGET quav_test_support)
  target_sources(shell_pages_test PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/pages_commands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pages_probe_test.cpp)
  # The command test manages its configuration on an application state of its own.
  target_link_libraries(shell_pages_test PRIVATE quav_test_support PkgConfig::GTK3 PkgConfig::WEBKIT)
endif()
quav_warnings(shell_pages_test)
gtest_discover_tests(shell_pages_test TEST_PREFIX shell. PROPERTIES TIMEOUT 60)
