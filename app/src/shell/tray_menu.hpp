/*
 * Menu ids, titles and the main window label, shared by the menu builder and the tray and window
 * event handlers. show_title replaces hide_title while main is hidden.
 */
#pragma once

#include "desktop/tray.hpp"

#include <string_view>

namespace quav::shell {

inline constexpr std::string_view hide_item = "hide";
inline constexpr std::string_view quit_item = "quit";
inline constexpr std::string_view hide_title = "숨기기";
inline constexpr std::string_view show_title = "보이기";
inline constexpr std::string_view quit_title = "종료";
inline constexpr std::string_view main_window = "main";

// `hide` "숨기기", a separator, `quit` "종료".
desktop::Menu build_tray_menu();

} // namespace quav::shell
