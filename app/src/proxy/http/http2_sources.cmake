# HTTP/2 without TLS on the proxy's listener.
target_sources(quav_proxy PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/http2_body.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http2_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http2_headers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http2_preface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http2_session.cpp)
