target_sources(quav_proxy PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/deadlines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http1_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io_threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/responses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timeout.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/http2_sources.cmake OPTIONAL)
