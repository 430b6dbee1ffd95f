// Clients that keep the listener waiting: connections that send nothing, half a head or nothing
// more after a request are closed by their deadlines; a client gone mid-answer or one that never
// reads releases the upstream connection; running out of descriptors closes waiting connections
// rather than shutting out new clients. The deadlines are made short here.

#include "path_script.hpp"
#include "raw_exchange.hpp"
#include "support/loopback_proxy.hpp"

#include "support/case_names.hpp"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quav::soak {
namespace {

using quav::test::PrintTo;

namespace net = boost::asio;
using namespace std::chrono_literals;
using namespace std::string_literals;
using net::ip::tcp;

tcp::endpoint loopback(std::uint16_t port) { return {net::ip::make_address_v4("127.0.0.1"), port}; }

Answer ask(std::uint16_t port, std::string request) {
  return soak::ask(port, std::move(request), {.abort_after = std::nullopt, .bound = 5s});
}

enum class ReadEnd { done, closed, timed_out };

// Reads what comes into `received` until `done(received)` holds, the peer closes or `bound`
// passes.
template <class Done>
ReadEnd read_within(tcp::socket& socket, std::chrono::milliseconds bound, std::string& received,
                    Done done) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (done(received))
      return ReadEnd::done;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left <= 0ms)
      return ReadEnd::timed_out;
    pollfd poll_for{socket.native_handle(), POLLIN, 0};
    if (::poll(&poll_for, 1, static_cast<int>(left.count())) <= 0)
      continue;
    std::array<char, 4096> buffer;
    boost::system::error_code ec;
    const auto n = socket.read_some(net::buffer(buffer), ec);
    if (ec)
      return ReadEnd::closed;
    received.append(buffer.data(), n);
  }
}

// Reads and drops what comes until the peer closes; false if it is still open after `bound`.
bool closed_within(tcp::socket& socket, std::chrono::milliseconds bound) {
  std::string received;
  return read_within(socket, bound, received, [](const std::string&) { return false; }) ==
         ReadEnd::closed;
}

http::ConnectionLimits short_limits() {
  return {.head_timeout = 300ms, .idle_timeout = 300ms, .write_timeout = 300ms};
}

// An upstream for one request: it answers with a head and a first piece of a long body, then
// either waits for the proxy to leave or writes without end.
constexpr std::size_t first_piece = 10;

test::Script holding(bool write_without_end) {
  return [write_without_end](const test::ReceivedRequest&) {
    test::Reply reply;
    reply.pattern_body_size = 1'000'000'000;
    if (!write_without_end)
      reply.pause_body_after = first_piece;
    return reply;
  };
}

std::unique_ptr<test::LoopbackProxy> start_proxy(std::uint16_t upstream_port,
                                                 http::ConnectionLimits limits = short_limits()) {
  test::LoopbackProxyOptions options;
  options.keep_page_messages = false;
  options.server.request_timeout = 2s;
  options.server.connection_limits = limits;
  options.server.accept_retry_delay = 1s;
  auto proxy =
      std::make_unique<test::LoopbackProxy>("127.0.0.1:" + std::to_string(upstream_port), options);
  EXPECT_EQ(ask(proxy->port(), get_request("/module/login")).status, 200);
  return proxy;
}

struct Waiting {
  const char* name;
  std::string sent;
};

class WaitingConnection : public ::testing::TestWithParam<Waiting> {};

TEST_P(WaitingConnection, IsClosedByItsDeadline) {
  test::UpstreamServer upstream(path_script());
  auto proxy = start_proxy(upstream.port());
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(loopback(proxy->port()));
  net::write(socket, net::buffer(GetParam().sent));
  EXPECT_TRUE(closed_within(socket, 3s));
}

INSTANTIATE_TEST_SUITE_P(
    Listener, WaitingConnection,
    ::testing::Values(
        Waiting{"silent", ""},
        Waiting{"half_head", "GET /module/failKey HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half: "},
        Waiting{"part_of_h2_preface", "PRI * HTTP/2.0\r\n"},
        // The preface and an empty SETTINGS frame, then no stream.
        Waiting{"h2_without_stream", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\0\0\0\x04\0\0\0\0\0"s},
        Waiting{"idle_after_a_request", "GET /module/failKey HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}),
    quav::test::row_name);

TEST(Listener, RequestInProgressOutlastsTheWaitDeadlines) {
  test::UpstreamServer upstream(path_script());
  auto proxy = start_proxy(upstream.port());
  // Longer than the head and idle deadlines, within the request time-out.
  auto answer = ask(proxy->port(), get_request("/slow-head?ms=900"));
  EXPECT_EQ(answer.status, 200);
}

TEST(Listener, ClientGoneMidAnswerReleasesTheUpstreamAtOnce) {
  test::UpstreamServer upstream(holding(false));
  auto proxy = start_proxy(upstream.port());
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(loopback(proxy->port()));
  net::write(socket, net::buffer(get_request("/holding")));
  // All that the upstream sent has come: the proxy waits for the upstream, not for the client.
  std::string received;
  ASSERT_EQ(read_within(socket, 2s, received,
                        [](const std::string& text) {
                          const auto head_end = text.find("\r\n\r\n");
                          return head_end != std::string::npos &&
                                 text.size() - head_end - 4 >= first_piece;
                        }),
            ReadEnd::done);
  socket.close();
  EXPECT_TRUE(upstream.connections_end_within(2s));
}

TEST(Listener, ClientThatNeverReadsLosesItsConnection) {
  test::UpstreamServer upstream(holding(true));
  auto proxy = start_proxy(upstream.port());
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(loopback(proxy->port()));
  net::write(socket, net::buffer(get_request("/endless")));
  EXPECT_TRUE(upstream.connections_end_within(5s));
}

// The process's open-file limit lowered for one test so that no descriptor is left: the free
// numbers below the highest one in use are taken up first, since the limit bounds the number.
class NoDescriptorLeft {
public:
  NoDescriptorLeft() {
    int highest = 0;
    for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    for (;;) {
      const int filler = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (filler > highest) {
        ::close(filler);
        break;
      }
      fillers_.push_back(filler);
    }
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~NoDescriptorLeft() {
    setrlimit(RLIMIT_NOFILE, &saved_);
    for (int filler : fillers_)
      ::close(filler);
  }

private:
  rlimit saved_{};
  std::vector<int> fillers_;
};

TEST(Listener, OutOfDescriptorsClosesWaitingConnectionsForNewClients) {
  test::UpstreamServer upstream(path_script());
  auto proxy = start_proxy(upstream.port(), {});
  net::io_context io;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 40; ++i) {
    idle.emplace_back(io);
    idle.back().connect(loopback(proxy->port()));
  }
  std::this_thread::sleep_for(300ms); // the proxy accepts them all
  tcp::socket client(io);
  client.open(tcp::v4());
  std::string answer;
  {
    NoDescriptorLeft limit; // for the proxy to accept the new client with
    client.connect(loopback(proxy->port()));
    net::write(client, net::buffer(get_request("/module/failKey")));
    read_within(client, 3s, answer,
                [](const std::string& text) { return text.find("\r\n") != std::string::npos; });
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  std::size_t closed = 0;
  for (auto& socket : idle)
    closed += closed_within(socket, 10ms) ? 1 : 0;
  EXPECT_GT(closed, 0u);
  EXPECT_LT(closed, idle.size()) << "only as many as needed are closed";
}

} // namespace
} // namespace quav::soak
