#pragma once
// The setup hook: reads the configuration, manages a copy of it, and starts the page-message
// relay first and the proxy server second.

#include "desktop/app.hpp"
#include "proxy/page_channel.hpp"

#include <optional>

namespace quav::shell {

class SetupApp final : public desktop::SetupHook {
public:
  explicit SetupApp(proxy::PageChannel channel);

  // Always succeeds; the hook gives the channel's ends away and is called once.
  desktop::HookResult operator()(desktop::AppHandle& app) override;

private:
  std::optional<proxy::PageChannel> channel_;
};

desktop::HookResult setup_app(desktop::AppHandle& app, proxy::PageChannel channel);

} // namespace quav::shell
