#pragma once
// A small HTTPS GET client for the updater: certificates checked against the system store
// (SSL_CERT_FILE and SSL_CERT_DIR honoured), host name or IP address checked, redirects followed,
// through an HTTP proxy from the environment when one is set (proxy_env.hpp).

#include "desktop/updater/problem.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quav::desktop::updater {

namespace net = boost::asio;

// Receives the body of a 200 answer.
struct BodySink {
  std::function<Result<>(std::optional<std::uint64_t> length)> begin;
  std::function<Result<>(std::string_view chunk)> write;
};

net::ssl::context make_tls_context();

// GETs an https address. Returns the final status; only a 200 answer's body is read, into
// `sink`. `timeout` bounds each step: connecting, the handshake, the head and every body read.
net::awaitable<Result<unsigned>> https_get(net::ssl::context& tls, std::string url,
                                           std::chrono::steady_clock::duration timeout,
                                           BodySink sink);

} // namespace quav::desktop::updater
