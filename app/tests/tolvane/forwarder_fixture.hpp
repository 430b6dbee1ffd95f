/*
 * Test helpers that start an UpstreamServer driven by a script, build a Forwarder aimed at its
 * authority, and run requests through it as coroutines that collect the response and its whole
 * body. A test calls start first. start fills upstream_, builder_ and forwarder_ in that order,
 * and forward and client depend on all three. forward_with sends a request through a forwarder the
 * test built itself, on the same runner. forward_on instead spawns the request on a strand of
 * another runner and returns a future, so a test can choose which event loop carries each request.
 */
#pragma once
// Forwarders against a real upstream on 127.0.0.1, driven from a multi-threaded io_context.

#include "proxy/tolvane/forwarder.hpp"
#include "support/async_runner.hpp"
#include "support/pattern_body.hpp"
#include "support/upstream_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

namespace tolvane::test {

namespace http = boost::beast::http;
using quav::test::ReceivedRequest;
using quav::test::Reply;
using quav::test::UpstreamServer;

// Sets only method, target, version and body, so a test adds any Host or framing field itself;
// version uses Beast's encoding, where 11 is HTTP/1.1 and 10 is HTTP/1.0.
inline quav::http::Request make_request(http::verb method, std::string target,
                                        quav::http::Body body = nullptr, unsigned version = 11) {
  quav::http::Request request;
  request.head.method(method);
  request.head.target(target);
  request.head.version(version);
  request.body = std::move(body);
  return request;
}

// A default Reply whose body alone is replaced, so every other setting keeps the Reply default.
inline Reply ok(std::string body = "ok") {
  Reply reply;
  reply.body = std::move(body);
  return reply;
}

// The body of a GET for `target` through `forwarder`, run on `loop`.
inline std::future<std::string> forward_on(quav::test::AsyncRunner& loop,
                                           const Forwarder& forwarder, std::string target) {
  // The coroutine takes the forwarder as a Service and the request as by-value parameters, so both
  // live in its frame rather than in the caller's; the future becomes ready once the body has been
  // read to its end.
  return boost::asio::co_spawn(
      boost::asio::make_strand(loop.io()),
      [](quav::http::Service service,
         quav::http::Request request) -> boost::asio::awaitable<std::string> {
        auto response = co_await service(std::move(request));
        co_return co_await quav::test::read_to_string(response.body);
      }(forwarder, make_request(boost::beast::http::verb::get, std::move(target))),
      boost::asio::use_future);
}

struct Answer {
  quav::http::Response response;
  std::string body;
};

class ForwarderFixture : public ::testing::Test {
protected:
  // The forwarder that `forward` uses; made by `start`.
  void start(quav::test::Script script, ClientOptions options = {}) {
    upstream_ = std::make_unique<UpstreamServer>(std::move(script));
    auto built = forwarder_builder_http(upstream_->authority(), options);
    // In a void helper a failed ASSERT_TRUE returns from start, not from the test, and builder_
    // and forwarder_ stay unset.
    ASSERT_TRUE(built);
    // builder_ must hold the builder before forwarder_build is given a reference to it.
    builder_ = std::move(*built);
    forwarder_ = forwarder_build(*builder_);
  }

  // Through the forwarder as a request service, reading the whole body.
  Answer forward(quav::http::Request request) {
    return forward_with(forwarder_, std::move(request));
  }

  // runner_.run blocks the test thread until the coroutine returns, so the Answer arrives with its
  // body already read to the end.
  Answer forward_with(const Forwarder& forwarder, quav::http::Request request) {
    return runner_.run([](quav::http::Service service,
                          quav::http::Request request) -> boost::asio::awaitable<Answer> {
      // Kept out of a braced initialiser: GCC 12 miscompiles co_await inside one.
      auto response = co_await service(std::move(request));
      Answer answer;
      answer.response = std::move(response);
      answer.body = co_await quav::test::read_to_string(answer.response.body);
      co_return answer;
    }(forwarder, std::move(request)));
  }

  // Needs start to have run, since builder_ is empty until then.
  HttpClient& client() { return *builder_->client; }

  // Declared first, so it is destroyed last: members are destroyed in reverse order, and the loops
  // must outlive the client whose pooled sockets they own.
  quav::test::AsyncRunner runner_;
  std::unique_ptr<UpstreamServer> upstream_;
  std::optional<ForwarderBuilder> builder_;
  Forwarder forwarder_;
};

} // namespace tolvane::test
