# Start-up: logging, the tray menu, the second-instance line, the compiled-in settings, and
# the real tray program under a virtual display.
add_executable(shell_startup_test
  ${CMAKE_CURRENT_LIST_DIR}/app_context_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_filter_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logging_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/second_instance_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_menu_test.cpp)
target_link_libraries(shell_startup_test PRIVATE quav_shell GTest::gtest_main PkgConfig::GTK3)
target_compile_definitions(shell_startup_test PRIVATE
  QUAV_PAGES_DIR="${PROJECT_SOURCE_DIR}/src")
quav_warnings(shell_startup_test)
gtest_discover_tests(shell_startup_test TEST_PREFIX shell. PROPERTIES TIMEOUT 60)
