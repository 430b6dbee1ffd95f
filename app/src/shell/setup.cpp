#include "shell/setup.hpp"

#include "proxy/config.hpp"
#include "proxy/server.hpp"
#include "shell/app_context.hpp"
#include "shell/relay.hpp"

#include <cassert>
#include <limits>

namespace quav::shell {

SetupApp::SetupApp(proxy::PageChannel channel) : channel_(std::move(channel)) {}

desktop::HookResult SetupApp::operator()(desktop::AppHandle& app) {
  assert(channel_ && "the setup hook runs once");
  auto channel = std::move(*channel_);
  channel_.reset();
  return setup_app(app, std::move(channel));
}

desktop::HookResult setup_app(desktop::AppHandle& app, proxy::PageChannel channel) {
  desktop::AppHandle handle = app;
  const auto tray = app.tray_handle();
  if (!tray)
    return std::string("no tray is configured");

  auto read = proxy::read_config(proxy::executable_dir());
  proxy::Config config = read ? std::move(*read) : proxy::fallback_config();
  (void)app.manage(config);
  // Pages of the proxy's own origin may use the page API; a port it cannot listen on has none.
  if (config.port <= std::numeric_limits<std::uint16_t>::max())
    app.set_remote_port(proxy_page_domain, static_cast<std::uint16_t>(config.port));

  app.spawn(forward_messages_to_page(handle, *tray, std::move(channel.receiver), config.port));
  // One user's browser: two event loops serve it, and each idle one costs start-up time and
  // memory.
  proxy::ServerOptions options;
  options.connection_threads = 2;
  app.spawn(proxy::run_proxy_server(std::move(config), std::move(channel.sender), options));
  return {};
}

} // namespace quav::shell
