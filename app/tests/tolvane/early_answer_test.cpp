// Answers that come while the request body is still going out, and upstreams whose answers
// never end a line.
#include "forwarder_fixture.hpp"
#include "log_capture.hpp"
#include "support/case_names.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <memory>
#include <string>

namespace tolvane::test {
namespace {

using quav::test::PrintTo;

namespace net = boost::asio;
using namespace std::chrono_literals;
using namespace net::experimental::awaitable_operators;
using quav::test::EarlyAnswer;

constexpr std::uint64_t mib = 1ull << 20;
// Far longer than any of these exchanges takes; only a forwarder that waits for the body's end
// (or for an end that never comes) reaches it.
constexpr auto patience = 5s;

net::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  net::steady_timer timer(co_await net::this_coro::executor, duration);
  co_await timer.async_wait(net::use_awaitable);
}

struct Outcome {
  bool in_time = false;
  unsigned status = 0;
  std::string body;
  std::string body_error;
};

// Forwards `request` and reads the answer's body, unless `patience` runs out first.
Outcome forward_in_time(quav::test::AsyncRunner& runner, const Forwarder& forwarder,
                        quav::http::Request request) {
  auto exchange = [](Forwarder forwarder, quav::http::Request request) -> net::awaitable<Outcome> {
    auto response = co_await forwarder(std::move(request));
    Outcome outcome;
    outcome.in_time = true;
    outcome.status = response.head.result_int();
    auto drained = co_await quav::test::drain_pattern(response.body);
    outcome.body_error = drained.error;
    co_return outcome;
  };
  return runner.run([](auto exchange) -> net::awaitable<Outcome> {
    auto raced = co_await (std::move(exchange) || sleep_for(patience));
    co_return raced.index() == 0 ? std::get<0>(raced) : Outcome{};
  }(exchange(forwarder, std::move(request))));
}

struct EarlyCase {
  const char* name;
  unsigned status;
  std::uint64_t body_size;
  EarlyAnswer::Then then;
  bool client_pauses = false; // the client stops sending after 1 MiB, and waits
};

class EarlyAnswerTest : public ForwarderFixture, public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(EarlyAnswerTest, ReachesTheCallerAndEndsTheUpload) {
  const auto& param = GetParam();
  start([](const ReceivedRequest&) { return ok(); });
  upstream_->answer_early({param.status, "early", param.then});
  LogCapture log;
  auto pulled = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto request = make_request(
      http::verb::post, "/upload",
      std::make_unique<quav::test::PatternBody>(
          param.body_size, [pulled, &param](std::uint64_t offset) -> net::awaitable<void> {
            *pulled = offset;
            if (param.client_pauses && offset >= mib)
              co_await sleep_for(std::chrono::hours(1));
          }));

  const auto outcome = forward_in_time(runner_, forwarder_, std::move(request));

  ASSERT_TRUE(outcome.in_time);
  EXPECT_EQ(outcome.status, param.status);
  EXPECT_EQ(outcome.body_error, "");
  EXPECT_TRUE(log.records().empty());
  // The rest of the body was not pulled: the server has no use for it.
  EXPECT_LT(pulled->load(), param.body_size - mib);
  // A connection that did not take the whole request carries no other.
  EXPECT_EQ(client().idle_connections_nr(), 0);
  EXPECT_EQ(forward(make_request(http::verb::get, "/after")).body, "ok");
  EXPECT_EQ(upstream_->connections_accepted(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Upstreams, EarlyAnswerTest,
    ::testing::Values(EarlyCase{"TooLargeThenClosed", 413, 32 * mib, EarlyAnswer::Then::close},
                      EarlyCase{"UnauthorisedAndNotReading", 401, 64 * mib,
                                EarlyAnswer::Then::hold},
                      EarlyCase{"TooLargeWhileReadingOn", 413, 64 * mib, EarlyAnswer::Then::drain},
                      EarlyCase{"UnauthorisedWhileTheClientPauses", 401, 64 * mib,
                                EarlyAnswer::Then::hold, true}),
    quav::test::row_name);

TEST_F(EarlyAnswerTest, AnAnswerAfterTheWholeBodyLeavesTheConnectionForTheNext) {
  start([](const ReceivedRequest& request) { return ok(std::to_string(request.body_size)); });
  for (int i = 0; i < 2; ++i) {
    const auto answer = forward(make_request(http::verb::post, "/upload",
                                             std::make_unique<quav::test::PatternBody>(3 * mib)));
    EXPECT_EQ(answer.body, std::to_string(3 * mib));
  }
  EXPECT_EQ(upstream_->connections_accepted(), 1);
}

// What an upstream may keep sending where the parser must hold it whole before it can go on.
struct FloodCase {
  const char* name;
  std::string raw;   // the answer up to the flood
  std::string flood; // repeated without end
  bool head_passed_on;
};

class UpstreamFloodTest : public ForwarderFixture,
                          public ::testing::WithParamInterface<FloodCase> {};

TEST_P(UpstreamFloodTest, FailsTheAnswerWithinBoundedMemory) {
  const auto& param = GetParam();
  start([&param](const ReceivedRequest&) {
    Reply reply;
    reply.raw = param.raw;
    reply.flood = param.flood;
    reply.flood_size = 256 * mib;
    return reply;
  });

  const auto outcome = forward_in_time(runner_, forwarder_, make_request(http::verb::get, "/"));

  ASSERT_TRUE(outcome.in_time);
  if (param.head_passed_on) {
    EXPECT_EQ(outcome.status, 200);
    EXPECT_NE(outcome.body_error, "");
  } else {
    EXPECT_EQ(outcome.status, 500);
  }
  // It gave up long before the flood's end, and keeps no connection from it.
  EXPECT_LT(upstream_->body_bytes_sent(), 32 * mib);
  EXPECT_EQ(client().idle_connections_nr(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, UpstreamFloodTest,
    ::testing::Values(
        FloodCase{"ChunkExtension",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=", "x", true},
        FloodCase{"LastChunkExtension",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0;ext=", "x",
                  true},
        FloodCase{"TrailerSection",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n",
                  "X-Trailer: xxxxxxxxxxxxxxxxxxxxxxxxxx\r\n", true},
        FloodCase{"HeaderSection", "HTTP/1.1 200 OK\r\n",
                  "X-Field: xxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n", false}),
    quav::test::row_name);

} // namespace
} // namespace tolvane::test
