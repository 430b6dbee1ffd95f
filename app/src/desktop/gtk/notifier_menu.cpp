// The StatusNotifierItem's menu, served over DBusMenu (com.canonical.dbusmenu) by libdbusmenu.
#include "desktop/gtk/tray_state.hpp"

#include <libdbusmenu-glib/client.h>

namespace quav::desktop::detail {
namespace {

// Closure data for one item's activation signal. It carries the state and the item id for
// delivery, and is freed with the signal connection by free_item_link.
struct ItemLink {
  std::shared_ptr<AppState> state;
  std::string id;
};

// A host's "clicked" event on an item.
void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
  auto* link = static_cast<ItemLink*>(data);
  deliver_tray_event(link->state, MenuItemClick{link->id});
}

void free_item_link(gpointer data, GClosure*) { delete static_cast<ItemLink*>(data); }

} // namespace

// Builds a single flat menu level from the tray config. Each MenuItem becomes a labelled item tied
// to its id, and every other entry becomes a separator. The server takes the root and the root
// takes the children, so only the server is returned.
DbusmenuServer* create_notifier_menu(const std::shared_ptr<AppState>& state) {
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const auto& entry : state->tray_config->menu.entries()) {
    DbusmenuMenuitem* child = dbusmenu_menuitem_new();
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL, item->title.c_str());
      g_signal_connect_data(child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                            G_CALLBACK(on_item_activated), new ItemLink{state, item->id},
                            free_item_link, GConnectFlags{});
      // The map stores a plain pointer that stays valid while the root holds the child. With
      // duplicate ids emplace keeps the first, so retitling reaches only the first item with that
      // id.
      state->tray->notifier.items.emplace(item->id, child);
    } else {
      dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
    }
    dbusmenu_menuitem_child_append(root, child);
    g_object_unref(child); // the parent holds it
  }
  DbusmenuServer* server = dbusmenu_server_new(notifier_menu_path);
  dbusmenu_server_set_root(server, root);
  g_object_unref(root); // the server holds it
  return server;
}

// An unknown id changes nothing.
void set_notifier_item_title(TrayState& tray, std::string_view id, const std::string& title) {
  const auto it = tray.notifier.items.find(id);
  if (it != tray.notifier.items.end())
    dbusmenu_menuitem_property_set(it->second, DBUSMENU_MENUITEM_PROP_LABEL, title.c_str());
}

} // namespace quav::desktop::detail
