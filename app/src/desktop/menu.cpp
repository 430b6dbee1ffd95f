/*
 * Items and separators are appended in call order, and each call returns the menu so calls can
 * chain.
 */
#include "desktop/tray.hpp"

namespace quav::desktop {

Menu& Menu::add_item(MenuItem item) {
  entries_.emplace_back(std::move(item));
  return *this;
}

Menu& Menu::add_separator() {
  entries_.emplace_back(MenuSeparator{});
  return *this;
}

} // namespace quav::desktop
