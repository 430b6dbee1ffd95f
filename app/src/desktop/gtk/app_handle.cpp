/*
 * AppHandle is a copyable view over the shared AppState. Its methods do one of three things: read
 * the state, take its mutex for the window and managed maps, or hand work to the GTK thread
 * through post_to_gtk, where page and rule state is touched.
 */
#include "desktop/error.hpp"
#include "desktop/gtk/app_state.hpp"

#include <cstdio>
#include <cstdlib>

namespace quav::desktop {

AppHandle::AppHandle(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  if (!state_->find_window(label))
    return std::nullopt;
  return Window(state_, std::string(label));
}

boost::system::result<void> AppHandle::emit_all(std::string_view event,
                                                const boost::json::value& payload) const {
  // The event name and payload are copied into the closure because the caller's references would
  // not outlive the queued work. An ended loop turns into event_loop_ended.
  const bool posted =
      detail::post_to_gtk(*state_, [state = state_, event = std::string(event), payload] {
        detail::emit_to_pages(*state, event, payload);
      });
  if (!posted)
    return make_error_code(Error::event_loop_ended);
  return {};
}

bool AppHandle::manage_erased(std::type_index type, std::shared_ptr<const void> value) const {
  std::lock_guard lock(state_->mutex);
  // emplace keeps the first value stored for a type, so managing the same type twice returns false
  // and leaves the old value in place.
  return state_->managed.emplace(type, std::move(value)).second;
}

std::shared_ptr<const void> AppHandle::state_erased(std::type_index type) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->managed.find(type);
  return it == state_->managed.end() ? nullptr : it->second;
}

std::optional<TrayHandle> AppHandle::tray_handle() const {
  // A handle exists only when a tray was configured.
  if (!state_->tray_config)
    return std::nullopt;
  return TrayHandle(state_);
}

const PackageInfo& AppHandle::package_info() const { return state_->context.package; }

const AppContext& AppHandle::context() const { return state_->context; }

void AppHandle::set_remote_port(std::string_view domain, std::uint16_t port) const {
  // The rules are read on the GTK thread only.
  auto apply = [state = state_, domain = std::string(domain), port] {
    for (auto& rule : state->context.access.remote_domains)
      if (rule.domain == domain)
        rule.port = port;
  };
  // On the GTK thread the rule changes at once. From any other thread it is queued, and it is not
  // applied at all if post_to_gtk refuses because the loop has ended.
  if (detail::on_gtk_thread(*state_))
    apply();
  else
    detail::post_to_gtk(*state_, std::move(apply));
}

boost::asio::io_context::executor_type AppHandle::executor() const {
  return state_->io.get_executor();
}

void AppHandle::exit_process(int code) const {
  // Every C stdio stream is flushed first because _Exit ends the process without atexit handlers
  // or static destructors, so buffered output would be lost.
  std::fflush(nullptr);
  std::_Exit(code);
}

} // namespace quav::desktop
