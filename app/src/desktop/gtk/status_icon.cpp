// The XEmbed tray icon (GtkStatusIcon) and its GTK menu, for X11 desktops with an XEmbed tray.
#include "desktop/gtk/tray_state.hpp"

namespace quav::desktop::detail {
namespace {

// Closure data for one menu item: it keeps the app state alive and remembers the item's id. The
// "activate" connection owns it, and free_item_link deletes it when that connection goes.
struct ItemLink {
  std::shared_ptr<AppState> state;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* link = static_cast<ItemLink*>(data);
  deliver_tray_event(link->state, MenuItemClick{link->id});
}

void free_item_link(gpointer data, GClosure*) { delete static_cast<ItemLink*>(data); }

// Only a double press of button 1 yields DoubleClick. Every press returns TRUE, so GTK treats it
// as handled.
gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  const auto& owner = *static_cast<std::shared_ptr<AppState>*>(data);
  if (event->type == GDK_2BUTTON_PRESS && event->button == 1)
    deliver_tray_event(owner, DoubleClick{});
  return TRUE;
}

// A double click also brings releases, so LeftClick is delivered for each of them too. A right
// release pops up the menu from create_status_menu, which must already have run.
gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  const auto& owner = *static_cast<std::shared_ptr<AppState>*>(data);
  if (event->button == 1) {
    deliver_tray_event(owner, LeftClick{});
  } else if (event->button == 3) {
    deliver_tray_event(owner, RightClick{});
    gtk_menu_popup_at_pointer(GTK_MENU(owner->tray->status_icon.menu),
                              reinterpret_cast<GdkEvent*>(event));
  }
  return TRUE;
}

// Each MenuItem's widget is recorded in status_icon.items under its id so
// set_status_icon_item_title can find it. Any other entry becomes a separator. With a duplicate
// id, emplace keeps the first widget.
GtkWidget* build_menu(const std::shared_ptr<AppState>& state, const Menu& menu) {
  GtkWidget* widget = gtk_menu_new();
  for (const auto& entry : menu.entries()) {
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      GtkWidget* menu_item = gtk_menu_item_new_with_label(item->title.c_str());
      g_signal_connect_data(menu_item, "activate", G_CALLBACK(on_item_activate),
                            new ItemLink{state, item->id}, free_item_link, GConnectFlags{});
      state->tray->status_icon.items.emplace(item->id, menu_item);
      gtk_menu_shell_append(GTK_MENU_SHELL(widget), menu_item);
    } else {
      gtk_menu_shell_append(GTK_MENU_SHELL(widget), gtk_separator_menu_item_new());
    }
  }
  gtk_widget_show_all(widget);
  return widget;
}

// Deletes the heap copy of the shared pointer that connect_owner made for one signal connection.
void free_owner(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<AppState>*>(data); }

// Each connection gets its own copy of the state pointer, so the state outlives the icon's
// handlers until the icon is cleared.
void connect_owner(GtkStatusIcon* icon, const char* signal, GCallback handler,
                   const std::shared_ptr<AppState>& state) {
  g_signal_connect_data(icon, signal, handler, new std::shared_ptr<AppState>(state), free_owner,
                        GConnectFlags{});
}

} // namespace

// The menu lives in the tray state rather than with the icon, so it survives the icon being
// dropped and remade by show_status_icon.
void create_status_menu(const std::shared_ptr<AppState>& state) {
  state->tray->status_icon.menu = build_menu(state, state->tray_config->menu);
}

// The icon is made anew each time it is shown and dropped when hidden: a status icon hidden
// while its tray embeds it and shown again trips GDK's update freeze count.
void show_status_icon(const std::shared_ptr<AppState>& state, bool visible) {
  // icon is a reference to the stored pointer, so g_clear_object leaves it null and the next
  // visible call builds a fresh icon. A call whose visibility already matches does nothing.
  auto& icon = state->tray->status_icon.icon;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (!visible && icon) {
    gtk_status_icon_set_visible(icon, FALSE);
    g_clear_object(&icon);
  } else if (visible && !icon) {
    icon = gtk_status_icon_new();
    // When no pixbuf comes back, the icon is shown without an image. The local reference is
    // dropped after setting, because the status icon holds its own.
    if (GdkPixbuf* pixbuf = pixbuf_from_icon(state->context.tray_icon)) {
      gtk_status_icon_set_from_pixbuf(icon, pixbuf);
      g_object_unref(pixbuf);
    }
    gtk_status_icon_set_title(icon, state->context.package.name.c_str());
    if (!state->tray_config->tooltip.empty())
      gtk_status_icon_set_tooltip_text(icon, state->tray_config->tooltip.c_str());
    connect_owner(icon, "button-press-event", G_CALLBACK(on_press), state);
    connect_owner(icon, "button-release-event", G_CALLBACK(on_release), state);
    gtk_status_icon_set_visible(icon, TRUE);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Returns false whenever no icon exists, that is, while it is hidden or was never shown.
bool status_icon_embedded(const TrayState& tray) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return tray.status_icon.icon && gtk_status_icon_is_embedded(tray.status_icon.icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// An unknown id is ignored.
void set_status_icon_item_title(TrayState& tray, std::string_view id, const std::string& title) {
  const auto it = tray.status_icon.items.find(id);
  if (it != tray.status_icon.items.end())
    gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), title.c_str());
}

} // namespace quav::desktop::detail
