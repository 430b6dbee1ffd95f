/*
 * Shows the updater's dialogs with GTK widgets, which are built and changed only inside closures
 * that on_gtk_thread hands to the chosen main context. ask suspends the calling coroutine with
 * async_initiate, shows a yes/no message dialog on the GTK thread, and posts the answer back to
 * the coroutine's own executor. progress creates one undeletable window with a progress bar on its
 * first call and updates it after that; progress_done destroys the window and clears both
 * pointers, so the next progress call builds a new one. Each closure captures shared_from_this, so
 * the object must be owned by a shared_ptr, and it stays alive while any work is queued.
 */
#include "desktop/updater/gtk_dialogs.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace quav::desktop::updater {
namespace net = boost::asio;
namespace {

// Runs the queued work once; returning G_SOURCE_REMOVE makes GLib drop the source, and free_work
// then deletes the heap copy.
gboolean run_work(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

// The destroy notifier paired with run_work in on_gtk_thread; it owns the std::function allocated
// there.
void free_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The answer goes back exactly once; a dialog destroyed unanswered counts as no.
struct Answer {
  std::function<void(bool)> deliver;
  bool delivered = false;

  // std::exchange sets delivered and returns its old value, so only the first call, from
  // on_response or from free_answer, reaches deliver.
  void give(bool yes) {
    if (!std::exchange(delivered, true))
      deliver(yes);
  }
};

// Any response but Yes gives false, including closing the window. Destroying the dialog tears down
// the connection and runs free_answer, whose give does nothing by then.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<Answer*>(data)->give(response == GTK_RESPONSE_YES);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Runs when the signal connection goes away, also when the dialog is destroyed without a response;
// giving false here means the waiting coroutine always resumes.
void free_answer(gpointer data, GClosure*) {
  auto* answer = static_cast<Answer*>(data);
  answer->give(false);
  delete answer;
}

} // namespace

// Keeps its own reference to the context (the default one when null), which the destructor
// releases.
GtkUpdateDialogs::GtkUpdateDialogs(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())) {}

GtkUpdateDialogs::~GtkUpdateDialogs() { g_main_context_unref(context_); }

// g_main_context_invoke_full runs the work at once if the caller already owns the context;
// otherwise it queues the work at default priority for that context's thread.
void GtkUpdateDialogs::on_gtk_thread(std::function<void()> work) {
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, run_work,
                             new std::function<void()>(std::move(work)), free_work);
}

// The initiation lambda runs while the coroutine frame still holds title and text, so capturing
// them by reference is enough there; the GTK closure copies them.
net::awaitable<bool> GtkUpdateDialogs::ask(std::string title, std::string text) {
  auto executor = co_await net::this_coro::executor;
  co_return co_await net::async_initiate<const net::use_awaitable_t<>&, void(bool)>(
      [this, executor, &title, &text](auto handler) {
        // The completion handler is move-only, but std::function needs a copyable closure, so the
        // handler is moved into a shared_ptr.
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        on_gtk_thread([self = shared_from_this(), executor, waiting, title, text] {
          GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO,
                                                     GTK_BUTTONS_YES_NO, "%s", text.c_str());
          gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
          auto* answer = new Answer{[executor, waiting](bool yes) {
            // Posting to the coroutine's executor resumes it on its own thread, not on the GTK
            // thread.
            net::post(executor, [waiting, yes] { (*waiting)(yes); });
          }};
          // free_answer is the destroy notifier, so the Answer lives exactly as long as the
          // connection.
          g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), answer, free_answer,
                                GConnectFlags(0));
          gtk_widget_show(dialog);
        });
      },
      net::use_awaitable);
}

void GtkUpdateDialogs::progress(double fraction) {
  on_gtk_thread([self = shared_from_this(), fraction] {
    if (self->progress_window_ == nullptr) {
      self->progress_window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_title(GTK_WINDOW(self->progress_window_), "Installing the update");
      // A window that is not deletable has no close button; the delete-event handler returning
      // true also blocks closing through the window manager.
      gtk_window_set_deletable(GTK_WINDOW(self->progress_window_), FALSE);
      g_signal_connect(self->progress_window_, "delete-event", G_CALLBACK(gtk_true), nullptr);
      gtk_window_set_default_size(GTK_WINDOW(self->progress_window_), 320, -1);
      gtk_container_set_border_width(GTK_CONTAINER(self->progress_window_), 16);
      self->progress_bar_ = gtk_progress_bar_new();
      gtk_container_add(GTK_CONTAINER(self->progress_window_), self->progress_bar_);
      gtk_widget_show_all(self->progress_window_);
    }
    // An unknown size pulses the bar, and each call moves it one step.
    if (fraction < 0)
      gtk_progress_bar_pulse(GTK_PROGRESS_BAR(self->progress_bar_));
    else
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(self->progress_bar_), fraction);
  });
}

void GtkUpdateDialogs::progress_done() {
  on_gtk_thread([self = shared_from_this()] {
    // A call without an earlier progress call finds no window and only resets the pointers.
    if (self->progress_window_ != nullptr)
      gtk_widget_destroy(self->progress_window_);
    self->progress_window_ = nullptr;
    self->progress_bar_ = nullptr;
  });
}

} // namespace quav::desktop::updater
