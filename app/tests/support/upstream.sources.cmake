target_sources(quav_test_support PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pattern_body.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_certificates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upstream_server.cpp)
