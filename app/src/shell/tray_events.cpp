/*
 * Maps tray and window events to showing, hiding and quitting the "main" window. Both toggle_main
 * and show_hidden_main go through set_hide_title, so the hide item's title names the action it
 * will perform next. Every path that ends the program goes through quit, which flushes the default
 * logger first.
 */
#include "shell/tray_events.hpp"

#include "common/print_line.hpp"
#include "shell/tray_menu.hpp"

#include <spdlog/spdlog.h>

namespace quav::shell {
namespace {

void set_hide_title(const desktop::AppHandle& app, std::string_view title) {
  const auto tray = app.tray_handle();
  if (!tray)
    return;
  // A missing tray or item, or a failed retitle, is ignored.
  if (const auto item = tray->get_item(hide_item))
    (void)item->set_title(std::string(title));
}

void toggle_main(const desktop::AppHandle& app) {
  const auto window = app.get_window(main_window);
  if (!window)
    return;
  const auto visible = window->is_visible();
  // If visibility cannot be read, only "winvis" is printed and the window stays as it is.
  if (!visible) {
    print_line("winvis");
    return;
  }
  if (*visible) {
    (void)window->hide();
    set_hide_title(app, show_title);
  } else {
    (void)window->show();
    set_hide_title(app, hide_title);
  }
}

void show_hidden_main(const desktop::AppHandle& app) {
  const auto window = app.get_window(main_window);
  if (!window)
    return;
  const auto visible = window->is_visible();
  // Acts only when the window is known to be hidden; a visible window or an unreadable state is
  // left alone.
  if (!visible || *visible)
    return;
  set_hide_title(app, hide_title);
  (void)window->show();
}

[[noreturn]] void quit(const desktop::AppHandle& app) {
  spdlog::default_logger()->flush();
  app.exit_process(0);
}

} // namespace

void handle_tray_event(const desktop::AppHandle& app, const desktop::TrayEvent& event) {
  if (const auto* click = std::get_if<desktop::MenuItemClick>(&event)) {
    // quit never returns, so the hide check only sees other ids. Any other id is ignored.
    if (click->id == quit_item)
      quit(app);
    if (click->id == hide_item)
      toggle_main(app);
    return;
  }
  if (std::holds_alternative<desktop::DoubleClick>(event) ||
      std::holds_alternative<desktop::Activate>(event))
    show_hidden_main(app);
}

void handle_window_event(const desktop::Window& window, desktop::WindowEvent& event) {
  if (event.kind() != desktop::WindowEvent::Kind::close_requested || window.label() != main_window)
    return;
  // With no tray icon on screen nothing could bring a hidden window back.
  const auto app = window.app_handle();
  const auto tray = app.tray_handle();
  // A missing tray counts as not shown, and so does a failed is_shown below.
  const auto shown = tray ? tray->is_shown() : boost::system::result<bool>(false);
  if (!shown || !*shown)
    quit(app);
  (void)window.hide();
  // Vetoing the close keeps the window alive, so the tray can show it again.
  event.prevent_close();
}

} // namespace quav::shell
