#pragma once
// The program's page commands: "get_url", "get_module_key", "get_server_port" and
// "check_remote_server".

#include "desktop/app.hpp"
#include "desktop/invoke.hpp"
#include "proxy/config.hpp"
#include "shell/probe.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

namespace quav::shell {

// What the dispatcher needs of the application: the managed Config (null when none is
// managed) and a way to start a task on the asynchronous run time.
struct CommandContext {
  std::shared_ptr<const proxy::Config> config;
  std::function<void(boost::asio::awaitable<void>)> spawn;
  ProbeSettings probe;
};

// The application's command handler; runs on the event-loop thread and never waits.
void dispatch_command(const desktop::AppHandle& app, desktop::Invocation call);
void dispatch_command(const CommandContext& context, desktop::Invocation call);

// The scheme and remote host of `config`, the address the check asks for its root page.
std::string remote_base_url(const proxy::Config& config);

// Probes the remote server of `config` and prints the outcome's line: "success" or "fail".
boost::asio::awaitable<std::string> check_remote_server(const proxy::Config& config,
                                                        ProbeSettings probe = {});

// Resolves `responder` with the result of check_remote_server as a JSON string.
boost::asio::awaitable<void>
check_remote_server_command(std::shared_ptr<const proxy::Config> config,
                            desktop::Responder responder, ProbeSettings probe = {});

} // namespace quav::shell
