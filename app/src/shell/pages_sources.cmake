# The relay, the popup windows, the page commands and the remote-server check.
target_sources(quav_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/popup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/popup_script.cpp
  ${CMAKE_CURRENT_LIST_DIR}/probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/probe_defaults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relay.cpp)
