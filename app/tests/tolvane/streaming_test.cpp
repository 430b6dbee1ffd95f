/*
 * Tests how the Forwarder streams and frames bodies in both directions. Request bodies go out
 * while they are still being produced, and request framing follows the body reader rather than the
 * client's fields. Response heads return before the body is sent, and dropped bodies or cancelled
 * requests close their connections. The last suite uses OneWriteUpstream, a one-connection server
 * on its own thread, to check that a body arriving in the same read as the head is passed on
 * whole. Throughout, upstream counters and the pool's idle count show whether a connection was
 * reused or closed.
 */
#include "forwarder_fixture.hpp"
#include "log_capture.hpp"
#include "support/case_names.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::test {
namespace {

using quav::test::PrintTo;

namespace net = boost::asio;
using namespace std::chrono_literals;
using namespace net::experimental::awaitable_operators;

// big is 64 MiB, or 67 108 864 bytes; mib is 1 MiB.
constexpr std::uint64_t big = 64ull << 20;
constexpr std::uint64_t mib = 1ull << 20;

net::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  // The timer runs on the executor of the coroutine that awaits it.
  net::steady_timer timer(co_await net::this_coro::executor, duration);
  co_await timer.async_wait(net::use_awaitable);
}

// A body that stops after `first` bytes until the upstream has received them, so the
// request can only complete when its body is passed on while it is still being produced.
quav::http::Body gated_body(std::uint64_t size, std::uint64_t first,
                            const UpstreamServer& upstream) {
  return std::make_unique<quav::test::PatternBody>(
      size, [first, &upstream](std::uint64_t offset) -> net::awaitable<void> {
        // At each offset from first onward, waits 1 ms at a time until the upstream has received
        // first bytes; with first at 1 MiB, the second MiB is held back until the first MiB has
        // passed through the forwarder.
        while (offset >= first && upstream.body_bytes_received() < first)
          co_await sleep_for(1ms);
      });
}

class StreamingTest : public ForwarderFixture {};

TEST_F(StreamingTest, LargeRequestBodiesArePassedOnWhileTheyArrive) {
  start([](const ReceivedRequest& request) {
    return ok(std::to_string(request.body_size) + (request.body_matches_pattern ? " ok" : " bad"));
  });
  // Chunked first: its end must leave the connection fit for the next request.
  for (bool with_length : {false, true}) {
    auto request = make_request(http::verb::post, "/upload", gated_body(big, mib, *upstream_));
    // Without a stated length the body is expected to go out chunked; with one, it goes out under
    // that length.
    if (with_length)
      request.head.set(http::field::content_length, std::to_string(big));
    const auto answer = forward(std::move(request));
    EXPECT_EQ(answer.body, std::to_string(big) + " ok") << with_length;
  }
  const auto received = upstream_->requests();
  ASSERT_EQ(received.size(), 2);
  // Only the first, length-less request is checked for chunked framing.
  EXPECT_EQ(received[0].head[http::field::transfer_encoding], "chunked");
  EXPECT_EQ(upstream_->connections_accepted(), 1);
}

TEST_F(StreamingTest, AnEmptyBodyWithoutLengthIsSentWithoutFraming) {
  start([](const ReceivedRequest&) { return ok(); });
  forward(make_request(http::verb::get, "/", std::make_unique<quav::test::StringBody>("")));
  const auto received = upstream_->requests();
  ASSERT_EQ(received.size(), 1);
  const auto& head = received[0].head;
  EXPECT_EQ(head.find(http::field::transfer_encoding), head.end());
  EXPECT_EQ(head.find(http::field::content_length), head.end());
}

// A body whose length the client's message stated, as the listener's parser reports it.
class StatedBody final : public quav::http::BodyReader {
public:
  StatedBody(std::string text, std::uint64_t stated) : text_(std::move(text)), stated_(stated) {}
  net::awaitable<boost::system::result<std::size_t>>
  read_some(net::mutable_buffer buffer) override {
    return text_.read_some(buffer);
  }
  // Reports the count given at construction, which FramingTest sets to the size of the text.
  std::optional<std::uint64_t> stated_length() const override { return stated_; }

private:
  quav::test::StringBody text_;
  std::uint64_t stated_;
};

struct FramingCase {
  const char* name;
  std::vector<std::pair<http::field, std::string>> fields; // as the client's head had them
  bool stated;                // the parser framed the body by its stated length
  std::string body;           // none: no body at all
  std::string content_length; // as it goes out; empty: none
  bool chunked;
};

class FramingTest : public ForwarderFixture, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingTest, FollowsTheParsedBodyNotTheClientsFields) {
  const auto& param = GetParam();
  start([](const ReceivedRequest& request) { return ok(request.body); });
  auto request = make_request(http::verb::post, "/upload");
  for (const auto& [name, value] : param.fields)
    request.head.insert(name, value);
  // With stated set, the body reports its length; otherwise a non-empty text becomes a StringBody,
  // which states no length, and an empty one leaves the request with no body at all.
  if (param.stated)
    request.body = std::make_unique<StatedBody>(param.body, param.body.size());
  else if (!param.body.empty())
    request.body = std::make_unique<quav::test::StringBody>(param.body);

  EXPECT_EQ(forward(std::move(request)).body, param.body);
  // The connection is still in step: the next request on it is read as one.
  EXPECT_EQ(forward(make_request(http::verb::get, "/next")).body, "");
  EXPECT_EQ(upstream_->connections_accepted(), 1);
  const auto received = upstream_->requests();
  ASSERT_EQ(received.size(), 2);
  const auto& head = received[0].head;
  EXPECT_EQ(head[http::field::content_length], param.content_length);
  EXPECT_EQ(head[http::field::transfer_encoding], param.chunked ? "chunked" : "");
}

// The body's stated 7 replaces the client's chunked field; a body without a stated length goes
// chunked and the client's 3 is dropped; with no body at all, the client's length of 0 is kept.
INSTANTIATE_TEST_SUITE_P(
    Bodies, FramingTest,
    ::testing::Values(
        FramingCase{"StatedLengthOverChunkedText",
                    {{http::field::transfer_encoding, "gzip, chunked"}},
                    true,
                    "payload",
                    "7",
                    false},
        FramingCase{"ChunkedOverLengthText",
                    {{http::field::content_length, "3"}},
                    false,
                    "payload",
                    "",
                    true},
        FramingCase{
            "BothInTheText",
            {{http::field::content_length, "2"}, {http::field::transfer_encoding, "chunked"}},
            true,
            "payload",
            "7",
            false},
        FramingCase{"ZeroLength", {{http::field::content_length, "0"}}, false, "", "0", false}),
    quav::test::row_name);

TEST_F(StreamingTest, ResponseHeadComesBackBeforeTheBodyIsSent) {
  start([](const ReceivedRequest&) {
    Reply reply;
    reply.pattern_body_size = big;
    reply.pause_body_after = mib;
    // The reply is chunked, and pause_body_after holds the upstream at 1 MiB until release_body is
    // called.
    reply.headers = {{"Transfer-Encoding", "chunked"}};
    return reply;
  });

  const auto drained = runner_.run(
      [](Forwarder forwarder, UpstreamServer& upstream) -> net::awaitable<quav::test::DrainedBody> {
        auto response = co_await forwarder(make_request(http::verb::get, "/download"));
        EXPECT_EQ(response.head.result_int(), 200);
        // The head is here while at most 1 MiB of the 64 MiB body has been sent, so it did not
        // wait for the body.
        EXPECT_LE(upstream.body_bytes_sent(), mib);
        upstream.release_body();
        co_return co_await quav::test::drain_pattern(response.body);
      }(forwarder_, *upstream_));

  EXPECT_EQ(drained.size, big);
  EXPECT_TRUE(drained.matches_pattern);
  EXPECT_EQ(drained.error, "");
  // Reading the body to its end puts the connection back in the pool.
  EXPECT_EQ(client().idle_connections_nr(), 1);
}

TEST_F(StreamingTest, ABodyDroppedEarlyClosesItsConnection) {
  start([](const ReceivedRequest&) {
    Reply reply;
    reply.pattern_body_size = 4 * mib;
    return reply;
  });
  runner_.run([](Forwarder forwarder) -> net::awaitable<void> {
    auto response = co_await forwarder(make_request(http::verb::get, "/"));
    std::vector<char> some(1000);
    // Reads 1000 bytes of a 4 MiB body and then lets the response and its body go out of scope.
    co_await response.body->read_some(net::buffer(some));
  }(forwarder_));

  // An unfinished body does not leave its connection in the pool, so the next request opens a
  // second connection.
  EXPECT_EQ(client().idle_connections_nr(), 0);
  EXPECT_EQ(forward(make_request(http::verb::get, "/")).body.size(), 4 * mib);
  EXPECT_EQ(upstream_->connections_accepted(), 2);
}

// The caller's time-out cancels the forwarded request at each point where it can wait; the
// connection is then closed, nothing is logged, and the next request is served.
struct CancelCase {
  const char* name;
  bool stall_request_body; // else the upstream delays the head
};

class CancellationTest : public ForwarderFixture,
                         public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancellationTest, LeavesNoConnectionBehind) {
  start([](const ReceivedRequest& request) {
    Reply reply = ok();
    if (request.head.target() == "/slow")
      reply.head_delay = 10s;
    return reply;
  });
  LogCapture log;
  // /warm leaves one connection in the pool, and the cancelled request then takes it.
  forward(make_request(http::verb::get, "/warm"));
  ASSERT_EQ(client().idle_connections_nr(), 1);

  auto request = make_request(http::verb::post, GetParam().stall_request_body ? "/stall" : "/slow");
  if (GetParam().stall_request_body)
    request.body = std::make_unique<quav::test::PatternBody>(
        2 * mib, [](std::uint64_t offset) -> net::awaitable<void> {
          // The body's second MiB waits 10 s, far past the 100 ms time-out.
          if (offset >= mib)
            co_await sleep_for(10s);
        });
  else
    request.head.set(http::field::content_length, std::to_string(0));

  const bool timed_out =
      runner_.run([](Forwarder forwarder, quav::http::Request request) -> net::awaitable<bool> {
        // The || operator runs both operations and cancels whichever is still running when the
        // other completes; index 1 means the sleep finished first.
        auto outcome = co_await (forwarder(std::move(request)) || sleep_for(100ms));
        co_return outcome.index() == 1;
      }(forwarder_, std::move(request)));

  EXPECT_TRUE(timed_out);
  EXPECT_EQ(client().idle_connections_nr(), 0);
  EXPECT_TRUE(log.records().empty());
  EXPECT_EQ(forward(make_request(http::verb::get, "/after")).body, "ok");
  // Two connections were accepted: the cancelled one was closed and /after opened a new one.
  EXPECT_EQ(upstream_->connections_accepted(), 2);
}

INSTANTIATE_TEST_SUITE_P(Points, CancellationTest,
                         ::testing::Values(CancelCase{"WaitingForTheHead", false},
                                           CancelCase{"SendingTheBody", true}),
                         quav::test::row_name);

// An upstream that answers every request on its one connection with the same bytes, sent in one
// write, so the body comes in with the head. A second connection is refused.
class OneWriteUpstream {
public:
  // The acceptor binds port 0 so the system picks a free port, which endpoint_ reads back; members
  // initialise in declaration order, so thread_ starts serving only once the acceptor is open.
  explicit OneWriteUpstream(std::string answer)
      : answer_(std::move(answer)), acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}),
        endpoint_(acceptor_.local_endpoint()), thread_([this] { serve(); }) {}
  ~OneWriteUpstream() {
    // Wakes an accept that is still waiting.
    boost::system::error_code ec;
    net::ip::tcp::socket wake(io_);
    // If serve has already accepted, the acceptor is closed and this connect fails into ec; the
    // thread then ends when the client closes its connection.
    wake.connect(endpoint_, ec);
    thread_.join();
  }
  std::string authority() const { return "127.0.0.1:" + std::to_string(endpoint_.port()); }

private:
  void serve() {
    boost::system::error_code ec;
    // Accepts a single connection and then closes the acceptor, so any later connect is refused.
    auto socket = acceptor_.accept(ec);
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    std::string received;
    char piece[4096];
    while (!ec) {
      // Each request is taken to end at its blank line, which holds for the bodiless GETs sent
      // here: the head is erased up to that point and the full answer is written once.
      if (received.find("\r\n\r\n") != std::string::npos) {
        received.erase(0, received.find("\r\n\r\n") + 4);
        net::write(socket, net::buffer(answer_), ec);
        continue;
      }
      // read_some sets ec on end of stream or error and returns 0, which ends the loop.
      received.append(piece, socket.read_some(net::buffer(piece), ec));
    }
  }

  std::string answer_;
  net::io_context io_;
  net::ip::tcp::acceptor acceptor_;
  net::ip::tcp::endpoint endpoint_;
  std::thread thread_;
};

struct OneWriteCase {
  const char* name;
  std::string answer;
  std::string body;
};

class BodyWithTheHeadTest : public ::testing::TestWithParam<OneWriteCase> {};

TEST_P(BodyWithTheHeadTest, IsPassedOnWholeAndTheConnectionIsReused) {
  // The loop outlives the client (its pooled socket belongs to the loop), and the client the
  // upstream, which ends when the client closes its connection.
  quav::test::AsyncRunner runner;
  // Declared after the runner so it is destroyed before it; its destructor joins a thread that
  // ends only when the connection closes.
  OneWriteUpstream upstream(GetParam().answer);
  auto builder = forwarder_builder_http(upstream.authority());
  ASSERT_TRUE(builder);
  auto forwarder = forwarder_build(*builder);
  for (int i = 0; i < 2; ++i) {
    auto body = runner.run([](Forwarder forwarder) -> net::awaitable<std::string> {
      auto response = co_await forwarder(make_request(http::verb::get, "/x"));
      co_return co_await quav::test::read_to_string(response.body);
    }(forwarder));
    // A second connection would be refused: the answer then is a 500 without a body.
    EXPECT_EQ(body, GetParam().body);
  }
}

// The large case puts a 200000-byte body after a short head, so most of the body arrives beyond
// the head's own bytes.
INSTANTIATE_TEST_SUITE_P(
    Framings, BodyWithTheHeadTest,
    ::testing::Values(
        OneWriteCase{"length", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world",
                     "hello world"},
        OneWriteCase{"chunks",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
                     "hello world"},
        OneWriteCase{"large",
                     "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 'z'),
                     std::string(200000, 'z')}),
    quav::test::row_name);

} // namespace
} // namespace tolvane::test
