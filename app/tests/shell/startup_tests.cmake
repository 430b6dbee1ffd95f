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
  QUAV_PAGES_DIR="${PROJECT_SOURCE_DIR}/src" QUAV_VERSION="${QUAV_VERSION}")
quav_warnings(shell_startup_test)
gtest_discover_tests(shell_startup_test TEST_PREFIX shell. PROPERTIES TIMEOUT 60)

find_package(X11 REQUIRED)
add_executable(x11_close_request ${CMAKE_CURRENT_LIST_DIR}/x11_close_request.cpp)
target_link_libraries(x11_close_request PRIVATE X11::X11)

# Each case runs the program under an Xvfb of its own and a private session bus; the system
# Python has the GObject bindings (python3-gi) through which the tests speak D-Bus.
set(quav_tray_app_cases
  TrayAppTest.test_main_window_page_and_tray
  TrayAppTest.test_hide_item_toggles_and_retitles
  TrayAppTest.test_double_click_shows_only_a_hidden_window
  TrayAppTest.test_close_request_hides_main_and_hide_item_shows_it_again
  TrayAppTest.test_quit_ends_the_process_with_zero
  TrayAppTest.test_second_copy_hands_over_and_ends
  TrayAppTest.test_second_copy_without_a_session_bus
  TrayAppTest.test_proxy_listens_on_the_configured_port
  TrayAppTest.test_proxy_port_taken_leaves_windows_and_tray_working
  WindowFaultTest.test_quick_popup_requests_close_each_window_once
  NotifierTrayTest.test_item_registers_with_icon_title_and_menu
  NotifierTrayTest.test_activation_shows_main_and_menu_items_hide_show_and_quit
  TraySwitchTest.test_follows_the_watcher_as_it_goes_and_comes_back
  WatcherWithoutHostTest.test_keeps_the_xembed_icon_until_a_host_comes
  NoTrayTest.test_close_request_on_main_ends_the_program_with_zero
  DefaultPortTest.test_without_a_configuration_file_the_proxy_listens_on_26104
  DefaultPortTest.test_invalid_configuration_behaves_like_none)
foreach(case IN LISTS quav_tray_app_cases)
  add_test(NAME shell.tray_app.${case}
    COMMAND dbus-run-session -- /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tray_app_test.py
            $<TARGET_FILE:quav-proxy> $<TARGET_FILE:x11_close_request> ${CMAKE_BINARY_DIR}/artifacts
            ${case})
  set_tests_properties(shell.tray_app.${case} PROPERTIES TIMEOUT 120)
  if(case MATCHES "^DefaultPortTest")
    set_tests_properties(shell.tray_app.${case} PROPERTIES RESOURCE_LOCK fixed_ports)
  endif()
endforeach()
