/*
 * Runs the proxy as one coroutine. It checks the configured port and remote host, then builds two
 * forwarders from one builder. It assembles the router around a fresh shared state, binds a
 * loopback listener and hands it to the serve loop. Each failed step prints one line through
 * report_not_started and returns, so the caller sees the coroutine complete only on a failed
 * set-up.
 */
#include "proxy/server.hpp"

#include "common/print_line.hpp"
#include "proxy/http/io_threads.hpp"
#include "proxy/http/serve.hpp"
#include "proxy/routes.hpp"
#include "proxy/tolvane/forwarder.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <limits>

namespace quav::proxy {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

void report_not_started(std::string_view why) {
  print_line(fmt::format("proxy server not started: {}", why));
}

} // namespace

net::awaitable<void> run_proxy_server(Config config, PageSender sender, ServerOptions options) {
  // The cast below would wrap a larger value: 70000 would become port 4464, so it stops here
  // instead.
  if (config.port > std::numeric_limits<std::uint16_t>::max()) {
    report_not_started(fmt::format("port {} is not a TCP port (0 to 65535)", config.port));
    co_return;
  }

  // Declared first so that it ends last: the work it drops on ending still holds the router.
  http::IoThreads loops(options.connection_threads);

  auto host = select_remote_host(config);
  // Only a host with an optional port names the remote server: user information would go out
  // in every request's Host header.
  if (host.find('@') != std::string::npos) {
    report_not_started(fmt::format("remote host \"{}\" cannot be used: it holds user information",
                                   escape_control_characters(host)));
    co_return;
  }
  tolvane::ClientOptions client_options{.pool_idle_timeout = options.upstream_idle_reuse};
  // A builder result can fail for a host the client cannot use, and its error message goes into
  // the report.
  auto builder = remote_uses_plain_http(config)
                     ? tolvane::forwarder_builder_http(host, client_options)
                     : tolvane::forwarder_builder_https(host, client_options);
  if (!builder) {
    report_not_started(fmt::format("remote host \"{}\" cannot be used: {}",
                                   escape_control_characters(host), builder.error().message()));
    co_return;
  }
  // Both forwarders come from the one builder, so they share its setup for the same remote host.
  auto api_forwarder = tolvane::forwarder_build(*builder);
  auto catch_all_forwarder = tolvane::forwarder_build(*builder);
  // Overwrites the used builder, so it no longer holds its setup while the server runs.
  builder = boost::system::result<tolvane::ForwarderBuilder>();

  auto router = build_proxy_router(make_proxy_state(config), std::move(api_forwarder),
                                   std::move(catch_all_forwarder), sender, options.request_timeout);

  auto executor = co_await net::this_coro::executor;
  tcp::acceptor acceptor(executor);
  // Bound to loopback only, so only local clients reach the proxy. A port of 0 lets the system
  // choose one.
  tcp::endpoint endpoint(net::ip::address_v4::loopback(), static_cast<std::uint16_t>(config.port));
  // Each step runs only if the steps before it succeeded, so ec carries the first failure to the
  // single report below.
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec)
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec)
    acceptor.bind(endpoint, ec);
  if (!ec)
    acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    report_not_started(fmt::format("cannot listen on 127.0.0.1:{}: {}", config.port, ec.message()));
    co_return;
  }
  // local_endpoint gives the port actually bound, which differs from config.port when 0 was asked
  // for.
  if (options.on_listening)
    options.on_listening(acceptor.local_endpoint().port());
  // The router becomes one service shared by every accepted connection, which is spread over the
  // loops' executors.
  co_await http::serve(std::move(acceptor), router.into_service(), options.accept_retry_delay,
                       loops.executors(), options.connection_limits);
}

} // namespace quav::proxy
