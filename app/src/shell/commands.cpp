/*
 * Builds the page command table and the remote-server check. Every command first fetches the
 * managed Config; if none is managed, the call is rejected and nothing else runs. Three commands
 * resolve at once from the Config. check_remote_server instead spawns a coroutine on the app that
 * holds the Config, probes the remote root page and resolves with "success" or "fail".
 */
#include "shell/commands.hpp"

#include "common/print_line.hpp"

#include <boost/json/string.hpp>

#include <memory>

namespace quav::shell {
namespace net = boost::asio;

namespace {

// The managed Config, or nothing after refusing `responder`.
std::shared_ptr<const proxy::Config> loaded_config(const desktop::AppHandle& app,
                                                   const desktop::Responder& responder) {
  // Null means the responder has already been rejected, so callers must not answer again.
  auto config = app.state<proxy::Config>();
  if (!config)
    responder.reject(boost::json::string("the configuration is not loaded"));
  return config;
}

// A command answered at once with a value of the configuration.
template <class Answer> desktop::Command answer_from_config(Answer answer) {
  // `answer` is copied into the command, so the returned lambda does not depend on page_commands'
  // frame.
  return [answer](const desktop::AppHandle& app, desktop::Invocation call) {
    if (const auto config = loaded_config(app, call.responder))
      call.responder.resolve(answer(*config));
  };
}

net::awaitable<void> check_and_answer(std::shared_ptr<const proxy::Config> config,
                                      desktop::Responder responder, ProbeSettings probe) {
  // The shared_ptr keeps the Config valid across this suspension.
  const std::string result = co_await check_remote_server(*config, probe);
  responder.resolve(boost::json::string(result));
}

} // namespace

desktop::Commands page_commands(ProbeSettings probe) {
  using proxy::Config;
  return {
      {"get_url", answer_from_config([](const Config& c) {
         return boost::json::value(boost::json::string(proxy::get_url(c)));
       })},
      {"get_module_key", answer_from_config([](const Config& c) {
         return boost::json::value(boost::json::string(c.key));
       })},
      {"get_server_port",
       answer_from_config([](const Config& c) { return boost::json::value(c.port); })},
      // Answers once the probe has ended, from a task on the run time.
      {"check_remote_server",
       [probe](const desktop::AppHandle& app, desktop::Invocation call) {
         if (auto config = loaded_config(app, call.responder))
           app.spawn(check_and_answer(std::move(config), call.responder, probe));
       }},
  };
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
  // Both max_retry and response_error answer "fail"; only this printed line tells them apart.
  print_line(outcome == ProbeOutcome::max_retry ? "Reached maximum retries for remote server"
                                                : "Server is not alive");
  co_return "fail";
}

} // namespace quav::shell
