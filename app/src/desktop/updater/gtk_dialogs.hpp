#pragma once

#include "desktop/updater/dialogs.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace quav::desktop::updater {

// The built-in dialogs: a GTK yes/no message dialog and a window with a progress bar. Every
// widget is made and changed on the thread that runs `context` (the default main context when
// null); calls from other threads hop over to it.
class GtkUpdateDialogs final : public UpdateDialogs,
                               public std::enable_shared_from_this<GtkUpdateDialogs> {
public:
  explicit GtkUpdateDialogs(GMainContext* context = nullptr);
  ~GtkUpdateDialogs() override;

  boost::asio::awaitable<bool> ask(std::string title, std::string text) override;
  void progress(double fraction) override;
  void progress_done() override;

private:
  void on_gtk_thread(std::function<void()> work);

  GMainContext* context_;
  GtkWidget* progress_window_ = nullptr; // GTK thread only
  GtkWidget* progress_bar_ = nullptr;    // GTK thread only
};

} // namespace quav::desktop::updater
