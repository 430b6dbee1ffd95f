// Uploads on the HTTP/1.1 listener: their bodies reach the service in large pieces, and an answer
// given while a client is still sending its body reaches that client.

#include "proxy/http/http1_connection.hpp"
#include "proxy/http/responses.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quav::http {
namespace {

using namespace std::chrono_literals;
using tcp = net::ip::tcp;

constexpr std::size_t mib = 1 << 20;
constexpr std::size_t piece_size = 64 * 1024; // what the forwarder asks for at a time
const std::string early_body = "too large";

tcp::endpoint loopback(std::uint16_t port) { return {net::ip::make_address_v4("127.0.0.1"), port}; }

// serve_http1 on every connection to a loopback port, on one event loop as the proxy runs it.
class Listener {
public:
  Listener(Service service, ConnectionLimits limits)
      : service_(std::make_shared<const Service>(std::move(service))), acceptor_(io_, loopback(0)) {
    net::co_spawn(io_, accept(limits), net::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Listener() {
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
  net::awaitable<void> accept(ConnectionLimits limits) {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(net::use_awaitable);
      net::co_spawn(io_, serve_http1(std::move(socket), {}, service_, limits), net::detached);
    }
  }

  std::shared_ptr<const Service> service_;
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// The sizes of the pieces in which the service got the request body.
class PieceLog {
public:
  Service service() {
    return [this](Request request) -> net::awaitable<Response> {
      std::vector<char> piece(piece_size);
      for (;;) {
        auto got = co_await request.body->read_some(net::buffer(piece));
        if (!got || *got == 0)
          break;
        std::lock_guard lock(mutex_);
        sizes_.push_back(*got);
      }
      co_return text_response(beast::http::status::ok, "read");
    };
  }
  std::vector<std::size_t> sizes() const {
    std::lock_guard lock(mutex_);
    return sizes_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::size_t> sizes_;
};

struct Upload {
  const char* name;
  std::string head;
  std::string body; // as sent, framing included
  std::size_t content;
};

std::string sized_upload() { return std::string(4 * mib, 'u'); }

std::string chunked_upload() {
  const std::string chunk = "10000\r\n" + std::string(64 * 1024, 'u') + "\r\n";
  std::string body;
  for (int i = 0; i < 64; ++i)
    body += chunk;
  return body + "0\r\n\r\n";
}

void PrintTo(const Upload& upload, std::ostream* out) { *out << upload.name; }

class UploadPieces : public ::testing::TestWithParam<Upload> {};

TEST_P(UploadPieces, ReachTheServiceInLargePieces) {
  PieceLog log;
  Listener listener(log.service(), {});
  net::io_context io;
  tcp::socket client(io);
  client.connect(loopback(listener.port()));
  net::write(client, net::buffer(GetParam().head + GetParam().body));
  std::string answer;
  boost::system::error_code ec;
  while (!ec && !answer.ends_with("read")) {
    char buffer[512];
    answer.append(buffer, client.read_some(net::buffer(buffer), ec));
  }
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  const auto sizes = log.sizes();
  std::size_t total = 0;
  for (auto size : sizes)
    total += size;
  EXPECT_EQ(total, GetParam().content);
  // Pieces of a few hundred bytes would take thousands; loopback delivers tens of KiB at a time.
  EXPECT_LT(sizes.size(), GetParam().content / (4 * 1024));
}

INSTANTIATE_TEST_SUITE_P(
    Listener, UploadPieces,
    ::testing::Values(
        Upload{"sized",
               "POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                   std::to_string(4 * mib) + "\r\n\r\n",
               sized_upload(), 4 * mib},
        Upload{"chunked",
               "POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
               chunked_upload(), 4 * mib}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers 413 once the first piece of the body has come, leaving the rest unread.
Service answer_early() {
  return [](Request request) -> net::awaitable<Response> {
    std::vector<char> piece(piece_size);
    co_await request.body->read_some(net::buffer(piece));
    co_return text_response(beast::http::status::payload_too_large, early_body);
  };
}

// A client uploading a body far larger than the answer waits for, as curl does: it sends as
// much as the connection takes and reads what comes in between, stopping once the answer is
// whole.
class UploadingClient {
public:
  explicit UploadingClient(std::uint16_t port) : socket_(io_) {
    socket_.connect(loopback(port));
    socket_.non_blocking(true);
    const std::string head =
        "POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(64 * mib) +
        "\r\n\r\n";
    net::write(socket_, net::buffer(head));
  }

  enum class End { answered, send_failed, closed, timed_out };
  friend void PrintTo(End end, std::ostream* out) {
    static constexpr const char* names[] = {"answered", "send failed", "closed", "timed out"};
    *out << names[static_cast<int>(end)];
  }

  End read_the_answer() {
    for (;;) {
      if (received_.find("\r\n\r\n") != std::string::npos && received_.ends_with(early_body))
        return End::answered;
      pollfd events{socket_.native_handle(), POLLIN | POLLOUT, 0};
      if (::poll(&events, 1, 5000) <= 0)
        return End::timed_out;
      if ((events.revents & POLLOUT) && !send_some())
        return End::send_failed;
      if (events.revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[4096];
        auto n = ::recv(socket_.native_handle(), buffer, sizeof buffer, 0);
        if (n > 0)
          received_.append(buffer, n);
        else if (n == 0 || errno != EAGAIN)
          return End::closed;
      }
    }
  }

  // Keeps sending, a piece every `pause`, until a send fails; false if none has after `bound`.
  bool sends_on_until_closed(std::chrono::milliseconds pause, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      pollfd events{socket_.native_handle(), POLLOUT, 0};
      ::poll(&events, 1, 100);
      if ((events.revents & (POLLOUT | POLLERR | POLLHUP)) && !send_some())
        return true;
      if (pause > 0ms)
        std::this_thread::sleep_for(pause);
    }
    return false;
  }

  const std::string& received() const { return received_; }

private:
  bool send_some() {
    static const std::string piece(64 * 1024, 'u');
    auto n = ::send(socket_.native_handle(), piece.data(), piece.size(), MSG_NOSIGNAL);
    return n >= 0 || errno == EAGAIN;
  }

  net::io_context io_;
  tcp::socket socket_;
  std::string received_;
};

TEST(EarlyAnswerMidUpload, ReachesAClientThatIsStillSending) {
  Listener listener(answer_early(), {});
  // Lost in most tries while the connection was closed with the upload unread.
  for (int attempt = 0; attempt < 8; ++attempt) {
    UploadingClient client(listener.port());
    ASSERT_EQ(client.read_the_answer(), UploadingClient::End::answered)
        << "attempt " << attempt << ", received: " << client.received();
    EXPECT_TRUE(client.received().starts_with("HTTP/1.1 413")) << client.received();
  }
}

struct SendingOn {
  const char* name;
  std::chrono::milliseconds pause; // between the pieces the client sends
  std::chrono::steady_clock::duration linger_time;
};

void PrintTo(const SendingOn& sending, std::ostream* out) { *out << sending.name; }

class ClientSendingOnAfterAnEarlyAnswer : public ::testing::TestWithParam<SendingOn> {};

TEST_P(ClientSendingOnAfterAnEarlyAnswer, IsClosedByTheBound) {
  Listener listener(answer_early(), {.linger_time = GetParam().linger_time});
  UploadingClient client(listener.port());
  ASSERT_EQ(client.read_the_answer(), UploadingClient::End::answered) << client.received();
  EXPECT_TRUE(client.sends_on_until_closed(GetParam().pause, 3s));
}

INSTANTIATE_TEST_SUITE_P(
    Listener, ClientSendingOnAfterAnEarlyAnswer,
    ::testing::Values(
        // Slowly: the time bound ends it.
        SendingOn{"slowly", 10ms, 300ms},
        // As fast as it can: the amount taken ends it, long before the time bound.
        SendingOn{"fast", 0ms, std::chrono::seconds(30)}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quav::http
