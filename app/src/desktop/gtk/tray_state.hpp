#pragma once
// The tray's two back ends. Where a StatusNotifierWatcher with a host runs on the session bus
// (KDE Plasma, GNOME's AppIndicator extension, XFCE, Cinnamon, waybar), the icon is a
// StatusNotifierItem with its menu over DBusMenu; elsewhere it is an XEmbed status icon. The
// tray switches between them as the watcher comes and goes. GTK thread only.

#include "desktop/gtk/app_state.hpp"

#include <libdbusmenu-glib/server.h>

namespace quav::desktop::detail {

inline constexpr const char* notifier_menu_path = "/MenuBar";

struct StatusIcon {
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;
  std::map<std::string, GtkWidget*, std::less<>> items;
};

struct NotifierItem {
  GDBusConnection* bus = nullptr; // null without a session bus: no item at all
  std::string bus_name;
  GVariant* pixmaps = nullptr; // the icon at a few sizes, as the IconPixmap property
  DbusmenuServer* menu_server = nullptr;
  std::map<std::string, DbusmenuMenuitem*, std::less<>> items;
  bool name_owned = false;
  bool watcher_present = false;
  // Bumped whenever the watcher appears or goes: replies meant for an earlier one are dropped.
  unsigned watcher_generation = 0;
  bool registering = false;
  bool registered = false;
  bool host_present = false;
  unsigned failed_registrations = 0; // with the present watcher
};

struct TrayState {
  StatusIcon status_icon;
  NotifierItem notifier;
};

// Hands a tray event to the application's handler.
void deliver_tray_event(const std::shared_ptr<AppState>& state, const TrayEvent& event);

void create_status_menu(const std::shared_ptr<AppState>& state);
void show_status_icon(const std::shared_ptr<AppState>& state, bool visible);
bool status_icon_embedded(const TrayState& tray);
void set_status_icon_item_title(TrayState& tray, std::string_view id, const std::string& title);

// Exports the item and its menu and follows the watcher; without a session bus it leaves the
// bus alone and the tray to the XEmbed icon.
void start_notifier_item(const std::shared_ptr<AppState>& state);
bool notifier_item_shown(const TrayState& tray);
DbusmenuServer* create_notifier_menu(const std::shared_ptr<AppState>& state);
void set_notifier_item_title(TrayState& tray, std::string_view id, const std::string& title);

// Shows the XEmbed icon exactly when no StatusNotifierItem host shows the item.
void choose_tray_back_end(const std::shared_ptr<AppState>& state);

} // namespace quav::desktop::detail
