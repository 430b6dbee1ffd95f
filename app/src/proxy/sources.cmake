target_sources(quav_proxy PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fair_mutex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form_urlencoded.cpp
  ${CMAKE_CURRENT_LIST_DIR}/header_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_rewrite.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_gate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/open_file_limit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/popup_routes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signal_routes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/waiter.cpp)
