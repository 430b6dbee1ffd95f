#pragma once
// The proxy for the updater's HTTPS requests, read from the environment as the usual Unix tools
// do: https_proxy / HTTPS_PROXY, then all_proxy / ALL_PROXY, skipped for hosts that
// no_proxy / NO_PROXY names ("*", a host, or a domain with or without its leading dot).

#include "desktop/updater/problem.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quav::desktop::updater {

struct HttpProxy {
  std::string host;
  std::string port;
  std::string authorization; // the Proxy-Authorization value; empty without credentials
};

// Nothing when the host goes direct. Only plain-HTTP proxies are supported (CONNECT tunnels).
Result<std::optional<HttpProxy>> proxy_for(std::string_view host);

} // namespace quav::desktop::updater
