# Tests of the relay, the popup windows, the page commands and the remote-server check.
foreach(name popup_script commands probe)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/pages_${name}_test.cpp)
    add_executable(shell_pages_${name}_test ${CMAKE_CURRENT_LIST_DIR}/pages_${name}_test.cpp)
    target_link_libraries(shell_pages_${name}_test PRIVATE quav_shell GTest::gtest_main PkgConfig::JSC)
    quav_warnings(shell_pages_${name}_test)
    gtest_discover_tests(shell_pages_${name}_test DISCOVERY_TIMEOUT 30)
  endif()
endforeach()
