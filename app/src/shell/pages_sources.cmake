# The relay, the popup windows, the page commands and the remote-server check.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_sources(quav_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/curl_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/popup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/popup_script.cpp
  ${CMAKE_CURRENT_LIST_DIR}/probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/status_client.cpp)
target_link_libraries(quav_shell PUBLIC PkgConfig::CURL)
