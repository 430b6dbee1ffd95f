/*
 * Adapts an app invocation to the CommandContext overload: the managed Config at call time, a
 * spawn forwarding to the app, and default probe settings.
 */
#include "shell/commands.hpp"

namespace quav::shell {

void dispatch_command(const desktop::AppHandle& app, desktop::Invocation call) {
  dispatch_command(
      CommandContext{
          .config = app.state<proxy::Config>(),
          .spawn = [app](boost::asio::awaitable<void> task) { app.spawn(std::move(task)); },
          .probe = default_probe_settings()},
      std::move(call));
}

} // namespace quav::shell
