#include "shell/commands.hpp"

#include "common/print_line.hpp"

#include <boost/json/string.hpp>

namespace quav::shell {
namespace net = boost::asio;

void dispatch_command(const CommandContext& context, desktop::Invocation call) {
  const auto& name = call.name;
  const bool known = name == "get_url" || name == "get_module_key" || name == "get_server_port" ||
                     name == "check_remote_server";
  if (!known) {
    call.responder.reject(boost::json::string("command " + name + " not found"));
    return;
  }
  if (!context.config) {
    call.responder.reject(boost::json::string("the configuration is not loaded"));
    return;
  }
  const proxy::Config& config = *context.config;
  if (name == "get_url")
    call.responder.resolve(boost::json::string(proxy::get_url(config)));
  else if (name == "get_module_key")
    call.responder.resolve(boost::json::string(config.key));
  else if (name == "get_server_port")
    call.responder.resolve(config.port);
  else
    context.spawn(check_remote_server_command(context.config, call.responder, context.probe));
}

std::string remote_base_url(const proxy::Config& config) {
  return (proxy::remote_uses_plain_http(config) ? "http://" : "https://") +
         proxy::select_remote_host(config);
}

net::awaitable<std::string> check_remote_server(const proxy::Config& config, ProbeSettings probe) {
  std::string base_url = remote_base_url(config);
  const ProbeOutcome outcome = co_await probe_remote_server(std::move(base_url), probe);
  if (outcome == ProbeOutcome::alive) {
    print_line("Server is alive");
    co_return "success";
  }
  print_line(outcome == ProbeOutcome::max_retry ? "Reached maximum retries for remote server"
                                                : "Server is not alive");
  co_return "fail";
}

net::awaitable<void> check_remote_server_command(std::shared_ptr<const proxy::Config> config,
                                                 desktop::Responder responder,
                                                 ProbeSettings probe) {
  const std::string result = co_await check_remote_server(*config, probe);
  responder.resolve(boost::json::string(result));
}

} // namespace quav::shell
