#include "desktop/error.hpp"
#include "desktop/gtk/app_state.hpp"
#include "desktop/gtk/log.hpp"

namespace quav::desktop {
namespace detail {
namespace {

struct ItemLink {
  std::shared_ptr<AppState> state;
  std::string id;
};

void deliver(AppState& state, const std::shared_ptr<AppState>& owner, const TrayEvent& event) {
  if (state.on_tray_event) state.on_tray_event(AppHandle(owner), event);
}

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* link = static_cast<ItemLink*>(data);
  deliver(*link->state, link->state, MenuItemClick{link->id});
}

void free_item_link(gpointer data, GClosure*) { delete static_cast<ItemLink*>(data); }

gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto& owner = *static_cast<std::shared_ptr<AppState>*>(data);
  if (event->type == GDK_2BUTTON_PRESS && event->button == 1) deliver(*owner, owner, DoubleClick{});
  return TRUE;
}

gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto& owner = *static_cast<std::shared_ptr<AppState>*>(data);
  if (event->button == 1) {
    deliver(*owner, owner, LeftClick{});
  } else if (event->button == 3) {
    deliver(*owner, owner, RightClick{});
    gtk_menu_popup_at_pointer(GTK_MENU(owner->tray.menu), reinterpret_cast<GdkEvent*>(event));
  }
  return TRUE;
}

GtkWidget* build_menu(const std::shared_ptr<AppState>& state, const Menu& menu) {
  GtkWidget* widget = gtk_menu_new();
  for (const auto& entry : menu.entries()) {
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      GtkWidget* menu_item = gtk_menu_item_new_with_label(item->title.c_str());
      g_signal_connect_data(menu_item, "activate", G_CALLBACK(on_item_activate),
                            new ItemLink{state, item->id}, free_item_link, GConnectFlags{});
      state->tray.items.emplace(item->id, menu_item);
      gtk_menu_shell_append(GTK_MENU_SHELL(widget), menu_item);
    } else {
      gtk_menu_shell_append(GTK_MENU_SHELL(widget), gtk_separator_menu_item_new());
    }
  }
  gtk_widget_show_all(widget);
  return widget;
}

} // namespace

void create_tray(const std::shared_ptr<AppState>& state) {
  state->tray.menu = build_menu(state, state->tray_config->menu);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStatusIcon* icon = gtk_status_icon_new();
  if (GdkPixbuf* pixbuf = pixbuf_from_icon(state->context.tray_icon)) {
    gtk_status_icon_set_from_pixbuf(icon, pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_status_icon_set_title(icon, state->context.package.name.c_str());
  if (!state->tray_config->tooltip.empty())
    gtk_status_icon_set_tooltip_text(icon, state->tray_config->tooltip.c_str());
  gtk_status_icon_set_visible(icon, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  // The state lives as long as the process; the icon is never destroyed.
  auto* owner = new std::shared_ptr<AppState>(state);
  g_signal_connect(icon, "button-press-event", G_CALLBACK(on_press), owner);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_release), owner);
  state->tray.icon = icon;
}

} // namespace detail

MenuItemHandle::MenuItemHandle(std::shared_ptr<detail::AppState> state, std::string id)
    : state_(std::move(state)), id_(std::move(id)) {}

boost::system::result<void> MenuItemHandle::set_title(std::string title) const {
  return detail::call_on_gtk<void>(
      *state_, [this, &title]() -> boost::system::result<void> {
        const auto it = state_->tray.items.find(id_);
        if (it == state_->tray.items.end()) return make_error_code(Error::menu_item_not_found);
        gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), title.c_str());
        detail::desktop_logger()->debug("menu item {} titled {}", id_, title);
        return {};
      });
}

boost::system::result<std::string> MenuItemHandle::title() const {
  return detail::call_on_gtk<std::string>(
      *state_, [this]() -> boost::system::result<std::string> {
        const auto it = state_->tray.items.find(id_);
        if (it == state_->tray.items.end()) return make_error_code(Error::menu_item_not_found);
        return std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(it->second)));
      });
}

TrayHandle::TrayHandle(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}

std::optional<MenuItemHandle> TrayHandle::get_item(std::string_view id) const {
  for (const auto& entry : state_->tray_config->menu.entries()) {
    if (const auto* item = std::get_if<MenuItem>(&entry); item && item->id == id)
      return MenuItemHandle(state_, item->id);
  }
  return std::nullopt;
}

} // namespace quav::desktop
