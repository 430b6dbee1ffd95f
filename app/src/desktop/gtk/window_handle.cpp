/*
 * Implements the Window handle and WindowBuilder over the shared AppState. A handle holds only the
 * state and a label, and looks the WindowRecord up by label on the GTK thread on every call, so a
 * missing window is reported as window_not_found. Reads go through with_widget and call_on_gtk;
 * show, hide and close are posted without waiting. build reserves the label in state.windows at
 * once and posts the widget's creation to the GTK thread.
 */
#include "desktop/error.hpp"
#include "desktop/gtk/app_state.hpp"

namespace quav::desktop {
namespace {

using detail::AppState;
using detail::WindowRecord;

// Runs `op` on the GTK thread with the live window widget of `label`.
template <class T>
boost::system::result<T> with_widget(AppState& state, const std::string& label,
                                     std::function<boost::system::result<T>(WindowRecord&)> op) {
  // A label with no record yields window_not_found instead of calling op.
  return detail::call_on_gtk<T>(state, [&state, &label, &op]() -> boost::system::result<T> {
    const auto record = state.find_window(label);
    if (!record)
      return {boost::system::in_place_error, make_error_code(Error::window_not_found)};
    return op(*record);
  });
}

// Runs `op` with the window's record on the GTK thread without waiting for it: a caller on
// another thread (a run-time worker) is never held up by a busy event loop.
boost::system::result<void> post_to_window(const std::shared_ptr<AppState>& state,
                                           const std::string& label,
                                           std::function<void(WindowRecord&)> op) {
  // The label is checked here, so an unknown one fails at once, and checked again on the GTK
  // thread, since the window may be destroyed in between. In that case op is skipped silently.
  if (!state->find_window(label))
    return make_error_code(Error::window_not_found);
  const bool queued = detail::run_on_gtk(*state, [state, label, op = std::move(op)] {
    if (const auto record = state->find_window(label))
      op(*record);
  });
  if (!queued)
    return make_error_code(Error::event_loop_ended);
  return {};
}

} // namespace

Window::Window(std::shared_ptr<detail::AppState> state, std::string label)
    : state_(std::move(state)), label_(std::move(label)) {}

// A record whose widget is not built yet reports false.
boost::system::result<bool> Window::is_visible() const {
  return with_widget<bool>(*state_, label_,
                           [](WindowRecord& record) -> boost::system::result<bool> {
                             return record.window && gtk_widget_get_visible(record.window);
                           });
}

boost::system::result<void> Window::show() const {
  return post_to_window(state_, label_, [](WindowRecord& record) {
    if (record.window)
      gtk_widget_show(record.window);
  });
}

boost::system::result<void> Window::hide() const {
  return post_to_window(state_, label_, [](WindowRecord& record) {
    if (record.window)
      gtk_widget_hide(record.window);
  });
}

// Between build and the posted create_window, record.window is null. close_pending is set then,
// and create_window closes the window right after making it.
boost::system::result<void> Window::close() const {
  return post_to_window(state_, label_, [](WindowRecord& record) {
    if (record.window)
      detail::request_close(record);
    else
      record.close_pending = true;
  });
}

AppHandle Window::app_handle() const { return AppHandle(state_); }

WindowBuilder::WindowBuilder(const AppHandle& app, std::string label, WindowUrl url)
    : state_(app.state_), label_(std::move(label)), url_(std::move(url)) {}

WindowBuilder& WindowBuilder::title(std::string title) {
  title_ = std::move(title);
  return *this;
}

WindowBuilder& WindowBuilder::inner_size(int width, int height) {
  width_ = width;
  height_ = height;
  return *this;
}

WindowBuilder& WindowBuilder::initialization_script(std::string script) {
  init_script_ = std::move(script);
  return *this;
}

// The record goes into the map before any widget exists, so find_window sees it at once and close
// can set close_pending. For example, a second build of "main" while the first exists returns
// label_taken and posts nothing. The result of create_window is discarded.
boost::system::result<Window> WindowBuilder::build() {
  if (!state_->gtk_alive)
    return make_error_code(Error::event_loop_ended);
  auto record = std::make_shared<detail::WindowRecord>();
  record->label = label_;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->windows.emplace(label_, record).second)
      return make_error_code(Error::label_taken);
  }
  WindowConfig config{label_, url_, title_, width_, height_};
  detail::post_to_gtk(*state_,
                      [state = state_, record, config = std::move(config), script = init_script_] {
                        (void)detail::create_window(state, record, config, script);
                      });
  return Window(state_, label_);
}

} // namespace quav::desktop
