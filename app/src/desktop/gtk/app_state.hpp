#pragma once
// The GTK back end's shared state behind every handle.

#include "desktop/app.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace quav::desktop::detail {

struct WindowRecord {
  std::string label;
  // GTK thread only; null until the event loop has created the window.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool close_pending = false;
  // A close has been asked of the live window and its delete event has not run yet: GTK queues
  // one delete per request, and a second would reach the window after it was destroyed.
  bool closing = false;
};

struct TrayState; // desktop/gtk/tray_state.hpp

struct AppState {
  AppContext context;
  std::optional<TrayConfig> tray_config;
  TrayEventHandler on_tray_event;
  WindowEventHandler on_window_event;
  Commands commands;
  std::vector<std::unique_ptr<Plugin>> plugins;

  std::mutex mutex; // guards windows and managed
  std::map<std::string, std::shared_ptr<WindowRecord>, std::less<>> windows;
  std::map<std::type_index, std::shared_ptr<const void>> managed;

  std::shared_ptr<TrayState> tray;         // GTK thread only; null without a tray
  WebKitWebContext* web_context = nullptr; // every web view's; made once, kept to the end

  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> workers;

  std::thread::id gtk_thread;
  std::atomic<bool> gtk_alive{false};

  std::shared_ptr<WindowRecord> find_window(std::string_view label);
};

bool on_gtk_thread(const AppState& state);

// Queues `work` for the GTK thread; false once the event loop has ended.
bool post_to_gtk(AppState& state, std::function<void()> work);

// Runs `work` at once on the GTK thread, or queues it there from another thread without waiting;
// false once the event loop has ended.
bool run_on_gtk(AppState& state, std::function<void()> work);

// Runs `work` on the GTK thread and waits for its result.
template <class T>
boost::system::result<T> call_on_gtk(AppState& state,
                                     std::function<boost::system::result<T>()> work);

// GTK-thread operations on windows, used by the handles and by the page bridge.
boost::system::result<void> create_window(const std::shared_ptr<AppState>& state,
                                          const std::shared_ptr<WindowRecord>& record,
                                          const WindowConfig& config, std::string init_script);
// Asks the live window to close once; later requests while that one is pending do nothing.
void request_close(WindowRecord& record);
void emit_to_pages(AppState& state, std::string_view event, const boost::json::value& payload);
void create_tray(const std::shared_ptr<AppState>& state);
void register_app_scheme(const std::shared_ptr<AppState>& state);
GdkPixbuf* pixbuf_from_icon(const Icon& icon); // nullptr when empty; caller unrefs
// Once, before the first widget: a destroyed label's accessible reads as defunct. Subclasses
// made later inherit it.
void mend_label_accessible();

} // namespace quav::desktop::detail

#include "desktop/gtk/main_thread.ipp"
