#pragma once
// The application: a builder that assembles it and a handle that reaches it from anywhere.

#include "desktop/context.hpp"
#include "desktop/events.hpp"
#include "desktop/invoke.hpp"
#include "desktop/plugin.hpp"
#include "desktop/tray.hpp"
#include "desktop/window.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/value.hpp>
#include <boost/system/result.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace quav::desktop {

namespace detail {
struct AppState;
}

// Safe to copy to any thread. Window and tray operations run on the event-loop thread.
class AppHandle {
public:
  explicit AppHandle(std::shared_ptr<detail::AppState> state);

  std::optional<Window> get_window(std::string_view label) const;

  // Emits to every window whose page may use the global page object.
  boost::system::result<void> emit_all(std::string_view event,
                                       const boost::json::value& payload) const;

  // Managed state by type: a second value of a type is refused (false) and the first kept.
  template <class T> bool manage(T value) const {
    return manage_erased(typeid(T), std::make_shared<const T>(std::move(value)));
  }
  template <class T> std::shared_ptr<const T> state() const {
    return std::static_pointer_cast<const T>(state_erased(typeid(T)));
  }

  // The tray configured on the builder; nothing when none was configured.
  std::optional<TrayHandle> tray_handle() const;
  const PackageInfo& package_info() const;
  const AppContext& context() const;
  // Sets the port of the page-access rules for `domain`, known only once the program has read
  // its configuration. Pages and windows judged after this see it; on the event-loop thread it
  // takes effect at once.
  void set_remote_port(std::string_view domain, std::uint16_t port) const;

  // The asynchronous run time: a multi-threaded io_context.
  boost::asio::io_context::executor_type executor() const;
  // Starts a task on the run time; nothing waits for it.
  void spawn(boost::asio::awaitable<void> task) const {
    boost::asio::co_spawn(executor(), std::move(task), boost::asio::detached);
  }

  // Flushes standard output and ends the process with `code` at once.
  [[noreturn]] void exit_process(int code) const;

private:
  friend class WindowBuilder;

  bool manage_erased(std::type_index type, std::shared_ptr<const void> value) const;
  std::shared_ptr<const void> state_erased(std::type_index type) const;

  std::shared_ptr<detail::AppState> state_;
};

// The setup hook is an object so it can own what it hands to tasks (move-only ends).
class SetupHook {
public:
  virtual ~SetupHook() = default;
  virtual HookResult operator()(AppHandle& app) = 0;
};

using TrayEventHandler = std::function<void(const AppHandle&, const TrayEvent&)>;
using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;
// A page command: settles its call. Runs on the event-loop thread and must not wait.
using Command = std::function<void(const AppHandle&, Invocation)>;
// The program's page commands by name; a page calling any other name is answered
// "command <name> not found".
using Commands = std::map<std::string, Command, std::less<>>;
using AfterSetupHook = std::function<void(AppHandle&)>;

// The fixed sentence of a failed run, followed by the error when printed.
inline constexpr std::string_view run_failed_message = "error while running the application";

class Builder {
public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& system_tray(TrayConfig tray);
  Builder& on_tray_event(TrayEventHandler handler);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& setup(std::unique_ptr<SetupHook> hook);
  Builder& invoke_handler(Commands commands);
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // Runs right after the setup hook, in registration order (the updater's check starts here).
  Builder& after_setup(AfterSetupHook hook);
  // Worker threads of the asynchronous run time; defaults to the number of cores.
  Builder& runtime_threads(unsigned count);

  // Builds the application (plug-ins, windows of the context, setup hook, after-setup
  // hooks), then runs the event loop on the calling thread until it ends.
  boost::system::result<void, std::string> run(AppContext context);

private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

} // namespace quav::desktop
