// The built-in dialogs under the virtual display: made on the GTK thread, answered here as a
// person would, the answer awaited on the asynchronous run time.
#include "desktop/updater/gtk_dialogs.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quav::desktop::updater {
namespace {
namespace net = boost::asio;

class GtkDialogs : public testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  GtkDialogs() : runner_([this] { io_.run(); }) {}
  ~GtkDialogs() override {
    work_.reset();
    runner_.join();
  }

  // Runs the GTK loop until `found` gives a window.
  template <class Find> GtkWidget* wait_for(Find found) {
    for (;;) {
      g_main_context_iteration(nullptr, TRUE);
      if (GtkWidget* window = found())
        return window;
    }
  }
  template <class T> T settle(std::future<T>& future) {
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
      g_main_context_iteration(nullptr, FALSE);
    return future.get();
  }
  static GtkWidget* toplevel_of_type(GType type) {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* item = all; item; item = item->next)
      if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) &&
          gtk_widget_get_visible(GTK_WIDGET(item->data)))
        found = GTK_WIDGET(item->data);
    g_list_free(all);
    return found;
  }
  static GtkProgressBar* progress_bar() {
    GList* all = gtk_window_list_toplevels();
    GtkProgressBar* found = nullptr;
    for (GList* item = all; item; item = item->next) {
      GtkWidget* child = GTK_IS_BIN(item->data) ? gtk_bin_get_child(GTK_BIN(item->data)) : nullptr;
      if (child && GTK_IS_PROGRESS_BAR(child) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
        found = GTK_PROGRESS_BAR(child);
    }
    g_list_free(all);
    return found;
  }

  net::io_context io_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_{io_.get_executor()};
  std::thread runner_;
  std::shared_ptr<GtkUpdateDialogs> dialogs_ = std::make_shared<GtkUpdateDialogs>();
};

TEST_F(GtkDialogs, AskShowsTitleAndTextAndReturnsTheAnswer) {
  for (auto [response, expected] :
       {std::pair{GTK_RESPONSE_YES, true}, std::pair{GTK_RESPONSE_NO, false},
        std::pair{GTK_RESPONSE_DELETE_EVENT, false}}) {
    std::promise<bool> answer;
    auto future = answer.get_future();
    net::co_spawn(
        io_,
        dialogs_->ask("A new version of quav-proxy is available! ", "line one\n\nline <b>two</b>"),
        [&](std::exception_ptr, bool yes) { answer.set_value(yes); });

    GtkWidget* dialog = wait_for([] { return toplevel_of_type(GTK_TYPE_MESSAGE_DIALOG); });
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)),
                 "A new version of quav-proxy is available! ");
    gchar* text = nullptr;
    gboolean markup = TRUE;
    g_object_get(dialog, "text", &text, "use-markup", &markup, nullptr);
    EXPECT_STREQ(text, "line one\n\nline <b>two</b>");
    EXPECT_FALSE(markup);
    g_free(text);

    gtk_dialog_response(GTK_DIALOG(dialog), response);
    EXPECT_EQ(settle(future), expected);
    EXPECT_EQ(toplevel_of_type(GTK_TYPE_MESSAGE_DIALOG), nullptr);
  }
}

TEST_F(GtkDialogs, ProgressShowsABarUntilDone) {
  dialogs_->progress(0.25);
  dialogs_->progress(0.5);
  GtkProgressBar* bar = nullptr;
  wait_for([&] {
    bar = progress_bar();
    return bar && gtk_progress_bar_get_fraction(bar) == 0.5 ? GTK_WIDGET(bar) : nullptr;
  });
  dialogs_->progress_done();
  while (progress_bar() != nullptr)
    g_main_context_iteration(nullptr, TRUE);
}

} // namespace
} // namespace quav::desktop::updater
