// Large answers with a stated length from a plain upstream, which pass from socket to socket in
// the kernel: they arrive whole and byte-exact and leave both connections in use; an upstream
// that ends early cuts the client's connection; no pipe is left behind.

#include "raw_exchange.hpp"
#include "support/loopback_proxy.hpp"
#include "support/pattern_body.hpp"
#include "support/upstream_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <poll.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace quav::soak {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using net::ip::tcp;

constexpr std::uint64_t mib = 1 << 20;

std::size_t open_pipes() {
  std::size_t pipes = 0;
  for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    pipes += !ec && target.string().starts_with("pipe:") ? 1 : 0;
  }
  return pipes;
}

// Whether the pipes open come back to `count` within a few seconds: the proxy's threads end
// their relays on their own time.
bool pipes_back_to(std::size_t count) {
  for (int i = 0; i < 300 && open_pipes() != count; ++i)
    std::this_thread::sleep_for(10ms);
  return open_pipes() == count;
}

std::unique_ptr<test::LoopbackProxy> start_proxy(std::uint16_t upstream_port) {
  test::LoopbackProxyOptions options;
  options.keep_page_messages = false;
  auto proxy =
      std::make_unique<test::LoopbackProxy>("127.0.0.1:" + std::to_string(upstream_port), options);
  EXPECT_EQ(ask(proxy->port(), get_request("/module/login")).status, 200);
  return proxy;
}

// A client on one keep-alive connection that reads answers with a stated length, checking
// their bodies against the pattern without keeping them.
class Client {
public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect({net::ip::make_address_v4("127.0.0.1"), port});
  }

  struct Read {
    std::string head;
    std::uint64_t body_size = 0;
    bool matches_pattern = true;
    bool closed = false; // the proxy closed the connection before the stated length
  };

  // Sends a GET for `target` and reads its answer; `on_body(size)` runs as the body arrives.
  template <class OnBody> Read get(const std::string& target, OnBody on_body) {
    net::write(socket_, net::buffer("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    Read read;
    std::string pending;
    std::optional<std::uint64_t> length;
    while (!length || read.body_size < *length) {
      std::array<char, 64 * 1024> buffer;
      const auto n = receive(buffer);
      if (n == 0) {
        read.closed = true;
        break;
      }
      std::string_view got(buffer.data(), n);
      if (!length) {
        pending.append(got);
        const auto end = pending.find("\r\n\r\n");
        if (end == std::string::npos)
          continue;
        read.head = pending.substr(0, end + 4);
        const auto field = read.head.find("Content-Length: ");
        length = field == std::string::npos ? 0 : std::stoull(read.head.substr(field + 16));
        got = std::string_view(pending).substr(end + 4);
      }
      read.matches_pattern = read.matches_pattern && test::matches_pattern(got, read.body_size);
      read.body_size += got.size();
      on_body(read.body_size);
    }
    return read;
  }

private:
  // 0 when the connection has ended, or nothing came for 10 s.
  std::size_t receive(std::array<char, 64 * 1024>& buffer) {
    pollfd wait_for{socket_.native_handle(), POLLIN, 0};
    if (::poll(&wait_for, 1, 10'000) <= 0)
      return 0;
    boost::system::error_code ec;
    const auto n = socket_.read_some(net::buffer(buffer), ec);
    return ec ? 0 : n;
  }

  net::io_context io_;
  tcp::socket socket_;
};

test::Script pattern_of(std::uint64_t size, std::uint64_t pause_after = UINT64_MAX) {
  return [size, pause_after](const test::ReceivedRequest&) {
    test::Reply reply;
    reply.pattern_body_size = size;
    reply.pause_body_after = pause_after;
    return reply;
  };
}

TEST(LargeAnswer, ArrivesWholeAndBothConnectionsStayInUse) {
  test::UpstreamServer upstream(pattern_of(24 * mib));
  auto proxy = start_proxy(upstream.port());
  const auto pipes = open_pipes();
  Client client(proxy->port());
  for (int i = 0; i < 2; ++i) {
    const auto read = client.get("/large", [](std::uint64_t) {});
    EXPECT_TRUE(read.head.starts_with("HTTP/1.1 200 ")) << read.head;
    EXPECT_FALSE(read.closed);
    EXPECT_EQ(read.body_size, 24 * mib);
    EXPECT_TRUE(read.matches_pattern);
  }
  EXPECT_EQ(upstream.connections_accepted(), 1u);
  EXPECT_TRUE(pipes_back_to(pipes));
}

TEST(LargeAnswer, UpstreamEndingEarlyCutsTheClientsConnection) {
  auto upstream = std::make_unique<test::UpstreamServer>(pattern_of(64 * mib, 4 * mib));
  auto proxy = start_proxy(upstream->port());
  const auto pipes = open_pipes();
  Client client(proxy->port());
  // Once the client has what the upstream sent before it paused, the upstream goes away.
  const auto read = client.get("/large", [&upstream](std::uint64_t size) {
    if (size >= 4 * mib)
      upstream.reset();
  });
  EXPECT_TRUE(read.closed);
  EXPECT_EQ(read.body_size, 4 * mib);
  EXPECT_TRUE(read.matches_pattern);
  EXPECT_TRUE(pipes_back_to(pipes));
}

} // namespace
} // namespace quav::soak
