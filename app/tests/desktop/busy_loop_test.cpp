// Window and tray operations called from a run-time thread while the event loop is busy: those
// that need no answer must not wait for the loop.
#include "desktop/app.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace quav::desktop {
namespace {

using namespace std::chrono_literals;

struct Seen {
  bool loop_released = false; // the busy loop was let go by the caller, not by its time-out
  bool visible = true;
};

// Queues `work` for the event loop behind what is queued there already, as the handles do.
void on_loop(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void call_while_the_loop_is_busy(AppHandle app, std::promise<Seen>* result) {
  auto release = std::make_shared<std::promise<void>>();
  auto seen = std::make_shared<Seen>();
  on_loop([seen, released = release->get_future().share()] {
    seen->loop_released = released.wait_for(10s) == std::future_status::ready;
  });
  const auto window = app.get_window("main");
  const auto item = app.tray_handle()->get_item("hide");
  EXPECT_TRUE(window->hide());
  EXPECT_TRUE(item->set_title("shown"));
  release->set_value();
  // Answers wait for the loop; by then the queued operations have run, in order.
  seen->visible = window->is_visible().value();
  on_loop([seen, result] {
    result->set_value(*seen);
    gtk_main_quit();
  });
}

TEST(BusyLoop, OneWayWindowAndTrayCallsReturnWithoutWaitingForTheLoop) {
  AppContext context;
  context.package = {"busy-loop-test", "1.0.0"};
  context.windows.push_back({"main", ExternalUrl{"about:blank"}, "main", 200, 100, true});
  Menu menu;
  menu.add_item({"hide", "hidden"});

  std::promise<Seen> result;
  auto seen = result.get_future();
  Builder builder;
  builder.system_tray(TrayConfig{std::move(menu), {}, {}}).after_setup([&result](AppHandle& app) {
    std::thread(call_while_the_loop_is_busy, app, &result).detach();
  });
  ASSERT_TRUE(builder.run(std::move(context)));

  const auto got = seen.get();
  EXPECT_TRUE(got.loop_released);
  EXPECT_FALSE(got.visible);
}

} // namespace
} // namespace quav::desktop
