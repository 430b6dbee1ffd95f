#pragma once
// What the tray icon, its menu and the main window's close button do.

#include "desktop/app.hpp"
#include "desktop/events.hpp"
#include "desktop/window.hpp"

namespace quav::shell {

// `quit` ends the process with 0; `hide` toggles "main" by its real visibility and retitles
// itself; a double click (or a tray's activation, where it has no double click) shows a hidden
// "main".
void handle_tray_event(const desktop::AppHandle& app, const desktop::TrayEvent& event);

// A close request on "main" hides it instead; where no tray shows the icon, it ends the process
// with 0 as `quit` does.
void handle_window_event(const desktop::Window& window, desktop::WindowEvent& event);

} // namespace quav::shell
