/*
 * Builds the tray menu from the ids and titles that handle_tray_event and set_hide_title look up,
 * with hide first and quit last.
 */
#include "shell/tray_menu.hpp"

namespace quav::shell {

desktop::Menu build_tray_menu() {
  desktop::MenuItem quit{std::string(quit_item), std::string(quit_title)};
  desktop::MenuItem hide{std::string(hide_item), std::string(hide_title)};
  desktop::Menu menu;
  menu.add_item(std::move(hide)).add_separator().add_item(std::move(quit));
  return menu;
}

} // namespace quav::shell
