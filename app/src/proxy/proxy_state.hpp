#pragma once
// The proxy's shared state: the settings its layers read, and the logged-in flag.

#include "proxy/config.hpp"
#include "proxy/fair_mutex.hpp"

#include <memory>
#include <optional>
#include <string>

namespace quav::proxy {

struct ProxyState {
  ProxyState(std::string key_, std::string mode_, std::optional<std::string> url_)
      : key(std::move(key_)), mode(std::move(mode_)), url(std::move(url_)) {}

  // Fixed after set-up, read without a lock.
  const std::string key;
  const std::string mode;
  const std::optional<std::string> url;
  // Set by a login, never cleared; the login gate holds its lock while a request passes.
  AsyncGuarded<bool> logged_in{false};
};

// The state for `config`: an absent mode becomes empty text.
std::shared_ptr<ProxyState> make_proxy_state(const Config& config);

// The remote host named by the state's mode and url.
std::string remote_host(const ProxyState& state);

} // namespace quav::proxy
