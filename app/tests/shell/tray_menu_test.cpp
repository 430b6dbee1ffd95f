/*
 * Checks that build_tray_menu returns exactly three entries: an item with id "hide", a separator,
 * and an item with id "quit", each item with its fixed title.
 */
#include "shell/tray_menu.hpp"

#include <gtest/gtest.h>

namespace quav::shell {
namespace {

TEST(TrayMenu, HideThenSeparatorThenQuit) {
  const auto menu = build_tray_menu();
  ASSERT_EQ(menu.entries().size(), 3u);
  const auto* hide = std::get_if<desktop::MenuItem>(&menu.entries()[0]);
  const auto* quit = std::get_if<desktop::MenuItem>(&menu.entries()[2]);
  ASSERT_TRUE(hide && quit);
  EXPECT_EQ(hide->id, "hide");
  EXPECT_EQ(hide->title, "숨기기");
  EXPECT_TRUE(std::holds_alternative<desktop::MenuSeparator>(menu.entries()[1]));
  EXPECT_EQ(quit->id, "quit");
  EXPECT_EQ(quit->title, "종료");
}

} // namespace
} // namespace quav::shell
