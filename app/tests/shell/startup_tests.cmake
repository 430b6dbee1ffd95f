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
quav_python_test_cases(quav_tray_app_cases ${CMAKE_CURRENT_LIST_DIR}/tray_app_test.py)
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
