/*
 * Sets up the tray, routes its events to the application, and provides the handles used to retitle
 * menu items and ask whether the tray is visible. create_tray builds the XEmbed menu and starts
 * the StatusNotifierItem. Without a session bus it picks the back end at once; otherwise later bus
 * traffic does. Handle methods do their GTK work on the GTK thread through run_on_gtk or
 * call_on_gtk.
 */
#include "desktop/error.hpp"
#include "desktop/gtk/log.hpp"
#include "desktop/gtk/tray_state.hpp"

namespace quav::desktop {
namespace detail {

// With no handler set, the event is dropped.
void deliver_tray_event(const std::shared_ptr<AppState>& state, const TrayEvent& event) {
  if (state->on_tray_event)
    state->on_tray_event(AppHandle(state), event);
}

// The menu is built before either back end starts, so the XEmbed icon has it whenever it is
// chosen.
void create_tray(const std::shared_ptr<AppState>& state) {
  state->tray = std::make_shared<TrayState>();
  create_status_menu(state);
  // With a session bus the first word on the watcher chooses the back end.
  start_notifier_item(state);
  if (!state->tray->notifier.bus)
    choose_tray_back_end(state);
}

// If a StatusNotifierItem host shows the item, the XEmbed icon is hidden and dropped; otherwise it
// is created and shown.
void choose_tray_back_end(const std::shared_ptr<AppState>& state) {
  const bool notifier = notifier_item_shown(*state->tray);
  show_status_icon(state, !notifier);
  desktop_logger()->debug("tray shown as {}", notifier ? "StatusNotifierItem" : "XEmbed icon");
}

} // namespace detail

MenuItemHandle::MenuItemHandle(std::shared_ptr<detail::AppState> state, std::string id)
    : state_(std::move(state)), id_(std::move(id)) {}

// Returns once the change is queued, and fails only when the event loop has ended. Both back ends
// are retitled, so whichever one shows later matches. Both ignore an unknown id.
boost::system::result<void> MenuItemHandle::set_title(std::string title) const {
  const bool queued =
      detail::run_on_gtk(*state_, [state = state_, id = id_, title = std::move(title)] {
        detail::set_status_icon_item_title(*state->tray, id, title);
        detail::set_notifier_item_title(*state->tray, id, title);
        detail::desktop_logger()->debug("menu item {} titled {}", id, title);
      });
  if (!queued)
    return make_error_code(Error::event_loop_ended);
  return {};
}

TrayHandle::TrayHandle(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}

// Searches the configured menu, not the widgets, so it needs no GTK thread. The first item with a
// matching id wins.
std::optional<MenuItemHandle> TrayHandle::get_item(std::string_view id) const {
  for (const auto& entry : state_->tray_config->menu.entries()) {
    if (const auto* item = std::get_if<MenuItem>(&entry); item && item->id == id)
      return MenuItemHandle(state_, item->id);
  }
  return std::nullopt;
}

// True if either back end currently shows the icon.
boost::system::result<bool> TrayHandle::is_shown() const {
  return detail::call_on_gtk<bool>(*state_, [this]() -> boost::system::result<bool> {
    return detail::notifier_item_shown(*state_->tray) ||
           detail::status_icon_embedded(*state_->tray);
  });
}

} // namespace quav::desktop
