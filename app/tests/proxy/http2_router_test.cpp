// The whole proxy server answering HTTP/2 clients on its one port, beside HTTP/1.1 ones.

#include "http2_test_client.hpp"

#include "proxy/page_channel.hpp"
#include "proxy/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

namespace quav::http::test {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

// A development upstream that answers 200 to anything it is sent, so a 500 can only come from
// the forwarder itself.
net::awaitable<void> answer_everything(net::ip::tcp::acceptor& acceptor) {
  // Serves one connection per turn of the loop. It reads a single piece of whatever was sent
  // without parsing it, writes a fixed 200 with the 8-byte body "upstream", then drops the socket
  // at the end of the iteration.
  for (;;) {
    auto socket = co_await acceptor.async_accept(net::use_awaitable);
    std::array<char, 4096> buffer;
    (void)co_await socket.async_read_some(net::buffer(buffer), net::use_awaitable);
    static constexpr std::string_view answer =
        "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nupstream";
    co_await net::async_write(socket, net::buffer(answer), net::use_awaitable);
  }
}

class ProxyOverHttp2 : public testing::Test {
protected:
  // The upstream acceptor is bound to an ephemeral port in the initializer list, before config.url
  // below reads that port.
  ProxyOverHttp2() : upstream_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
    net::co_spawn(io_, answer_everything(upstream_), net::detached);

    auto channel = proxy::make_page_channel();
    // The receiver is drained for the whole life of the fixture, so page messages the server sends
    // are kept in messages_ for next_message.
    net::co_spawn(io_, collect(std::move(channel.receiver)), net::detached);

    proxy::Config config;
    config.port = 0;
    config.key = "module-key";
    config.mode = "dev";
    config.url = "127.0.0.1:" + std::to_string(upstream_.local_endpoint().port());
    std::promise<std::uint16_t> listening;
    proxy::ServerOptions options;
    options.request_timeout = request_timeout;
    // The callback reports the port actually bound, since config.port is 0. The constructor blocks
    // on the future until the server is listening, so tests never connect too early.
    options.on_listening = [&](std::uint16_t port) { listening.set_value(port); };
    net::co_spawn(io_, proxy::run_proxy_server(config, std::move(channel.sender), options),
                  net::detached);
    // Two threads run the same io_context, so the collector and server handlers may run in
    // parallel. That is why messages_ is read and written under mutex_.
    for (int i = 0; i < 2; ++i) {
      threads_.emplace_back([this] { io_.run(); });
    }
    port_ = listening.get_future().get();
  }

  ~ProxyOverHttp2() override {
    // Stopping first makes run() return on both threads, so the joins do not wait on the endless
    // accept loops.
    io_.stop();
    for (auto& thread : threads_) {
      thread.join();
    }
  }

  net::awaitable<void> collect(proxy::PageReceiver receiver) {
    // Ends when receive yields an empty result; each message's text is appended in the order of
    // arrival.
    while (auto message = co_await receiver.receive()) {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(message->text));
    }
  }

  // Waits for the next page message.
  std::string next_message() {
    // Polls every 5 ms, up to 2000 times (about 10 s). taken_ is a cursor, so each call returns
    // the next unread message in arrival order. "(no message)" makes a missing message fail the
    // comparison with readable text.
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (taken_ < messages_.size()) {
          return messages_[taken_++];
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    return "(no message)";
  }

  // The 408 expected in WrongMethodsAndLateAnswersGetTheHttp1Answers comes after this limit, so
  // that test takes about 3 s.
  static constexpr auto request_timeout = 3s;

  net::io_context io_;
  net::ip::tcp::acceptor upstream_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
  std::size_t taken_ = 0;
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;
};

TEST_F(ProxyOverHttp2, RoutesAnswerHttp2StreamsAsTheyAnswerHttp1Requests) {
  H2TestClient client(port_);
  // The authority shows up as the host in popup-open messages, as the expected text below shows.
  const Fields authority{{":authority", "localhost:26104"}};

  const auto& not_found = client.finish(client.request("GET", "/"));
  EXPECT_EQ(not_found.status, 404);
  EXPECT_EQ(not_found.body, "");
  EXPECT_EQ(client.finish(client.request("GET", "/api/x")).status, 401);

  const auto& login = client.finish(client.request("GET", "/module/login"));
  EXPECT_EQ(login.status, 200);
  EXPECT_EQ(login.body, "Login Success!");
  // Besides its 200, the login route sends "login-success" on the page channel. Later routes are
  // answered only after this, as the 401 for /api/x before login shows.
  EXPECT_EQ(next_message(), "login-success");

  const auto& popup = client.finish(client.request("GET", "/openpopup/view.do?id=7", authority));
  EXPECT_EQ(popup.status, 200);
  EXPECT_EQ(popup.body, "{success: true}");
  EXPECT_EQ(
      next_message(),
      "popup-open $|$method:GET$|$uri:/openpopup/view.do?id=7$|$host:localhost:26104$|$body:");

  const auto post = client.request(
      "POST", "/openpopup/form.do",
      {{":authority", "localhost:26104"}, {"content-type", "application/x-www-form-urlencoded"}},
      true);
  client.send_body(post, "a=1&b=x+y", true);
  EXPECT_EQ(client.finish(post).body, "{success: true}");
  // The urlencoded form is expected in the message as JSON-like fields, with "+" decoded to a
  // space ("x y"). Only the fields are checked, not their order.
  const auto message = next_message();
  EXPECT_TRUE(message.starts_with(
      "popup-open $|$method:POST$|$uri:/openpopup/form.do$|$host:localhost:26104$|$body:{"))
      << message;
  EXPECT_NE(message.find("\"a\": \"1\""), std::string::npos) << message;
  EXPECT_NE(message.find("\"b\": \"x y\""), std::string::npos) << message;

  // Forwarded streams keep their version, which the upstream client does not speak.
  for (const auto* path : {"/api/x", "/page.do"}) {
    SCOPED_TRACE(path);
    // The upstream always answers 200, so the expected 500 with an empty body comes from the
    // proxy.
    const auto& forwarded = client.finish(client.request("GET", path));
    EXPECT_EQ(forwarded.status, 500);
    EXPECT_EQ(forwarded.body, "");
  }
}

TEST_F(ProxyOverHttp2, WrongMethodsAndLateAnswersGetTheHttp1Answers) {
  H2TestClient client(port_);
  client.finish(client.request("GET", "/module/login"));
  EXPECT_EQ(next_message(), "login-success");

  const auto& wrong_method =
      client.finish(client.request("PUT", "/openpopup/view.do", {{":authority", "localhost"}}));
  EXPECT_EQ(wrong_method.status, 405);
  // The 405 lists the methods the popup route takes in a single allow field.
  EXPECT_EQ(wrong_method.values("allow"), std::vector<std::string>{"GET,HEAD,POST"});

  // A form body that never ends holds the popup route's answer past the time-out.
  const auto stalled = client.request(
      "POST", "/openpopup/form.do",
      {{":authority", "localhost"}, {"content-type", "application/x-www-form-urlencoded"}}, true);
  // Waits past request_timeout (3 s). The stream must end with 408 and no body, closed with
  // NO_ERROR rather than left open waiting for the rest.
  const auto& late = client.finish(stalled);
  EXPECT_EQ(late.status, 408);
  EXPECT_EQ(late.body, "");
  EXPECT_TRUE(late.closed) << "the rest of the request is refused, not awaited";
  EXPECT_EQ(late.error_code, NGHTTP2_NO_ERROR);
}

TEST_F(ProxyOverHttp2, StreamsInFlightTogetherAreEachAnswered) {
  H2TestClient client(port_);
  std::vector<std::int32_t> fail_keys;
  // All seven requests are in flight before any is finished: five failKey posts, one unknown path
  // and one gated popup. Each must get its own answer.
  for (int i = 0; i < 5; ++i) {
    fail_keys.push_back(client.request("POST", "/module/failKey"));
  }
  const auto not_found = client.request("GET", "/");
  const auto gated = client.request("GET", "/openpopup/a");
  for (const auto id : fail_keys) {
    const auto& exchange = client.finish(id);
    EXPECT_EQ(exchange.status, 200);
    EXPECT_EQ(exchange.body, "Module Key Fail");
  }
  EXPECT_EQ(client.finish(not_found).status, 404);
  EXPECT_EQ(client.finish(gated).status, 401);
  // Each failKey request posts exactly one "key-fail" message, so five are expected.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(next_message(), "key-fail");
  }
}

std::string curl(const std::string& options) {
  // Builds a curl command whose only output is "<version> <status>", e.g. "1.1 404", with the body
  // discarded.
  const auto command =
      "timeout 20 curl -sS -o /dev/null -w '%{http_version} %{response_code}' " + options;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return "(no curl)";
  }
  std::array<char, 256> buffer{};
  const auto n = std::fread(buffer.data(), 1, buffer.size(), pipe);
  // One fread of up to 256 bytes is enough for the short -w output. Any nonzero status, including
  // a kill by timeout, gives "(curl failed)", so the comparison fails with a readable value.
  return ::pclose(pipe) == 0 ? std::string(buffer.data(), n) : "(curl failed)";
}

TEST_F(ProxyOverHttp2, Http1ClientsShareThePort) {
  const auto base = "http://127.0.0.1:" + std::to_string(port_);
  // The same port takes HTTP/2 with prior knowledge and HTTP/1.1, telling them apart by the first
  // bytes of the connection.
  EXPECT_EQ(curl("--http2-prior-knowledge " + base + "/module/failKey"), "2 200");
  EXPECT_EQ(curl("--http1.1 " + base + "/"), "1.1 404");
  EXPECT_EQ(curl("--http1.1 " + base + "/module/failKey"), "1.1 200");
}

} // namespace
} // namespace quav::http::test
