#pragma once
// The tray icon's menu and the handles through which its items are retitled.

#include <boost/system/result.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quav::desktop {

namespace detail {
struct AppState;
}

struct MenuItem {
  std::string id;
  std::string title;
};
struct MenuSeparator {};

class Menu {
public:
  using Entry = std::variant<MenuItem, MenuSeparator>;

  Menu& add_item(MenuItem item);
  Menu& add_separator();
  const std::vector<Entry>& entries() const { return entries_; }

private:
  std::vector<Entry> entries_;
};

// The tray icon's image comes from AppContext::tray_icon.
struct TrayConfig {
  Menu menu;
  std::string tooltip;
  // The program's title, for trays that name their icons; the package name when empty.
  std::string title;
};

// Safe to copy to any thread; operations run on the event-loop thread. set_title from another
// thread is queued there and returns at once.
class MenuItemHandle {
public:
  MenuItemHandle(std::shared_ptr<detail::AppState> state, std::string id);

  const std::string& id() const { return id_; }
  boost::system::result<void> set_title(std::string title) const;

private:
  std::shared_ptr<detail::AppState> state_;
  std::string id_;
};

class TrayHandle {
public:
  explicit TrayHandle(std::shared_ptr<detail::AppState> state);

  std::optional<MenuItemHandle> get_item(std::string_view id) const;
  // Whether a tray host shows the icon now (a StatusNotifierItem host or an XEmbed tray).
  boost::system::result<bool> is_shown() const;

private:
  std::shared_ptr<detail::AppState> state_;
};

} // namespace quav::desktop
