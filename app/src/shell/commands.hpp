#pragma once
// The program's page commands: "get_url", "get_module_key", "get_server_port" and
// "check_remote_server".

#include "desktop/app.hpp"
#include "proxy/config.hpp"
#include "shell/probe.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace quav::shell {

// The command table handed to the application. Each command answers from the managed Config
// and is refused while none is managed; the remote-server check probes with `probe`.
desktop::Commands page_commands(ProbeSettings probe);

// The scheme and remote host of `config`, the address the check asks for its root page.
std::string remote_base_url(const proxy::Config& config);

// Probes the remote server of `config` and prints the outcome's line: "success" or "fail".
boost::asio::awaitable<std::string> check_remote_server(const proxy::Config& config,
                                                        ProbeSettings probe);

} // namespace quav::shell
