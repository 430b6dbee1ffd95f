#pragma once
// The request forwarder: sends a request accepted by the local proxy to the remote server,
// with the same method, path, query, headers and body, and hands back the response.

#include "proxy/http/message.hpp"
#include "proxy/tolvane/client.hpp"
#include "proxy/tolvane/error.hpp"
#include "proxy/tolvane/future.hpp"
#include "proxy/tolvane/target_uri.hpp"

#include <boost/system/result.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace tolvane {

struct ForwarderBuilder {
  std::string scheme; // "http" or "https"
  std::shared_ptr<HttpClient> client;
  std::string authority;
};

// A request service; copies share the one client and its connection pool.
struct Forwarder {
  std::string scheme;
  std::shared_ptr<HttpClient> client;
  std::string authority;

  // Always answers: the remote response unchanged, or 500 for a ForwardError.
  net::awaitable<quav::http::Response> operator()(quav::http::Request request) const;
};

// Each fails with the URI error when `host` is not, in whole, a URI authority; the HTTPS
// builder also fails when TLS cannot be set up.
boost::system::result<ForwarderBuilder> forwarder_builder_http(std::string_view host,
                                                               ClientOptions options = {});
boost::system::result<ForwarderBuilder> forwarder_builder_https(std::string_view host,
                                                                ClientOptions options = {});

Forwarder forwarder_build(const ForwarderBuilder& builder);

RevProxyFuture forward_request(const Forwarder& forwarder, quav::http::Request request);

} // namespace tolvane
