#pragma once
// The proxy for an outgoing request, read from the environment as the usual Unix tools do:
// for https, https_proxy / HTTPS_PROXY; for http, http_proxy (never HTTP_PROXY, which a CGI
// request can set); then all_proxy / ALL_PROXY. Hosts that no_proxy / NO_PROXY names ("*", a
// host, or a domain with or without its leading dot) go direct.

#include "common/problem.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quav {

struct HttpProxy {
  std::string host;
  std::string port;
  std::string authorization; // the Proxy-Authorization value; empty without credentials
};

// Nothing when the host goes direct. Only plain-HTTP proxies are supported.
Result<std::optional<HttpProxy>> proxy_for(std::string_view scheme, std::string_view host);

} // namespace quav
