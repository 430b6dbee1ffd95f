target_sources(quav_proxy PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/waiter.cpp)
