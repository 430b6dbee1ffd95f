# HTTP/2 serving: serve_http2 against small services and real clients over loopback.
add_executable(http2_tests
  ${CMAKE_CURRENT_LIST_DIR}/http2_test_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http2_test_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http2_session_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http2_cli_test.cpp)
target_link_libraries(http2_tests PRIVATE quav_proxy GTest::gtest_main)
quav_warnings(http2_tests)
gtest_discover_tests(http2_tests DISCOVERY_TIMEOUT 30)
