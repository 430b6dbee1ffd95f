/*
 * Builds the shared proxy state from a config and names its remote host from the stored mode and
 * url.
 */
#include "proxy/proxy_state.hpp"

namespace quav::proxy {

std::shared_ptr<ProxyState> make_proxy_state(const Config& config) {
  return std::make_shared<ProxyState>(config.key, config.mode.value_or(std::string()), config.url);
}

std::string remote_host(const ProxyState& state) {
  return select_remote_host(std::optional<std::string>(state.mode), state.url);
}

} // namespace quav::proxy
