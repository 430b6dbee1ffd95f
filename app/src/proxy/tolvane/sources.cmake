target_sources(quav_proxy PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/authority.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/forwarder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/future.cpp
  ${CMAKE_CURRENT_LIST_DIR}/outgoing_head.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_body.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response_body.cpp
  ${CMAKE_CURRENT_LIST_DIR}/target_uri.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uri_error.cpp)
