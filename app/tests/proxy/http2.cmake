# HTTP/2 serving: serve_http2 against small services and real clients over loopback.
add_executable(http2_tests
  ${CMAKE_CURRENT_LIST_DIR}/http2_test_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http2_test_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http2_session_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http2_cli_test.cpp)
target_link_libraries(http2_tests PRIVATE quav_proxy GTest::gtest_main)
quav_warnings(http2_tests)
gtest_discover_tests(http2_tests DISCOVERY_TIMEOUT 30)

# The same against the whole proxy server, HTTP/1.1 and HTTP/2 clients on one port.
add_executable(http2_router_tests
  ${CMAKE_CURRENT_LIST_DIR}/http2_test_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http2_router_test.cpp)
target_link_libraries(http2_router_tests PRIVATE quav_proxy GTest::gtest_main)
quav_warnings(http2_router_tests)
gtest_discover_tests(http2_router_tests DISCOVERY_TIMEOUT 30)
