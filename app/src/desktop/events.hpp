#pragma once
// Tray and window events, delivered on the event-loop thread.

#include <string>
#include <variant>

namespace quav::desktop {

struct MenuItemClick {
  std::string id;
};
struct LeftClick {};  // left button released
struct RightClick {}; // right button released; the tray menu opens right after
struct DoubleClick {};
// The icon activated by a tray that knows no double click (a StatusNotifierItem host's primary
// click).
struct Activate {};

using TrayEvent = std::variant<MenuItemClick, LeftClick, RightClick, DoubleClick, Activate>;

class WindowEvent {
public:
  enum class Kind { close_requested, destroyed };

  explicit WindowEvent(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  // Only meaningful for close_requested: the window stays open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

private:
  Kind kind_;
  bool close_prevented_ = false;
};

} // namespace quav::desktop
