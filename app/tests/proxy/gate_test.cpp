// The login gate under concurrent requests, the time-out, and streaming past the gate.

#include "server_fixture.hpp"

#include <boost/asio/write.hpp>

#include <thread>

namespace {

using namespace quav::test;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

// Replies after `delay` to targets that begin with "/slow", at once to the others.
Script slow_head(std::chrono::milliseconds delay) {
  return [delay](const ReceivedRequest& request) {
    Reply reply;
    if (request.head.target().starts_with("/slow"))
      reply.head_delay = delay;
    return reply;
  };
}

std::chrono::milliseconds since(clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start);
}

class Gate : public ProxyServerTest {};

TEST_F(Gate, SecondRequestReachesTheUpstreamOnlyAfterTheFirstHead) {
  start();
  log_in();
  set_reply(slow_head(300ms));
  auto first = std::async(std::launch::async, [&] { return get("/slow").status; });
  std::this_thread::sleep_for(50ms);
  auto second = std::async(std::launch::async, [&] { return get("/fast").status; });
  EXPECT_EQ(first.get(), 200u);
  EXPECT_EQ(second.get(), 200u);
  auto seen = arrivals();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "/slow");
  EXPECT_GE(seen[1].second - seen[0].second, 250ms);
}

TEST_F(Gate, HeadThatNeverComesTimesOutAndPassesTheGateOn) {
  start(600ms);
  log_in();
  set_reply(slow_head(3s));
  auto begin = clock::now();
  auto stuck = std::async(std::launch::async, [&] { return get("/slow"); });
  std::this_thread::sleep_for(300ms);
  auto next = std::async(std::launch::async, [&] { return get("/next").status; });
  auto timed_out = stuck.get();
  EXPECT_EQ(timed_out.status, 408u);
  EXPECT_EQ(timed_out.body, "");
  EXPECT_GE(since(begin), 550ms);
  EXPECT_EQ(next.get(), 200u);
  EXPECT_LT(since(begin), 2s);
}

TEST_F(Gate, SlowHeadIsAnswered408AndSlowBodyAfterAnEarlyHeadArrivesWhole) {
  start(300ms);
  log_in();
  set_reply([](const ReceivedRequest& request) {
    Reply reply;
    if (request.head.target() == "/slow")
      reply.head_delay = 1s;
    reply.pattern_body_size = 100000;
    reply.pause_body_after = 1000;
    return reply;
  });
  EXPECT_EQ(get("/slow").status, 408u);
  OpenExchange body(port_, Ask("/body"));
  EXPECT_EQ(body.read_head().status, 200u);
  std::this_thread::sleep_for(500ms);
  upstream_.release_body();
  EXPECT_EQ(body.read_rest().size(), 100000u);
}

TEST_F(Gate, StreamingBodyDoesNotHoldTheGate) {
  start();
  log_in();
  set_reply([](const ReceivedRequest& request) {
    Reply reply;
    if (request.head.target() == "/big") {
      reply.pattern_body_size = 1 << 20;
      reply.pause_body_after = 10000;
    }
    return reply;
  });
  OpenExchange big(port_, Ask("/big"));
  EXPECT_EQ(big.read_head().status, 200u);
  auto next = std::async(std::launch::async, [&] { return get("/next").status; });
  ASSERT_EQ(next.wait_for(3s), std::future_status::ready) << "the gate is still held";
  EXPECT_EQ(next.get(), 200u);
  upstream_.release_body();
  EXPECT_EQ(big.read_rest().size(), std::size_t{1} << 20);
}

TEST_F(Gate, LoginDuringAGatedRequestPostsFirstThenWaitsBehindIt) {
  start();
  log_in();
  set_reply(slow_head(400ms));
  auto begin = clock::now();
  auto gated = std::async(std::launch::async, [&] { return get("/slow").status; });
  std::this_thread::sleep_for(50ms);
  auto login = std::async(std::launch::async, [&] { return get("/module/login").body; });
  EXPECT_EQ(next_message(), "login-success");
  EXPECT_EQ(login.wait_for(100ms), std::future_status::timeout) << "login overtook the gate";
  EXPECT_EQ(gated.get(), 200u);
  EXPECT_EQ(login.get(), "Login Success!");
  EXPECT_GE(since(begin), 350ms);
}

TEST_F(Gate, ClientThatGoesAwayReleasesTheGate) {
  start();
  log_in();
  set_reply(slow_head(3s));
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::address_v4::loopback(), port_});
    boost::asio::write(socket, boost::asio::buffer(std::string(
                                   "GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    std::this_thread::sleep_for(100ms);
  }
  auto begin = clock::now();
  EXPECT_EQ(get("/next").status, 200u);
  EXPECT_LT(since(begin), 1500ms);
}

} // namespace
