// The login gate under concurrent requests, the time-out, and streaming past the gate.

#include "server_fixture.hpp"

#include "proxy/http/responses.hpp"
#include "proxy/http/timeout.hpp"
#include "proxy/login_gate.hpp"
#include "proxy/routes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <future>
#include <map>
#include <thread>

namespace {

using namespace quav::test;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

// Replies after `delay` to targets that begin with "/slow", at once to the others.
Script slow_head(std::chrono::milliseconds delay) {
  // The upstream calls this for each request it receives; apart from the head delay for "/slow"
  // targets, it answers with a default Reply, which these tests expect to be 200.
  return [delay](const ReceivedRequest& request) {
    Reply reply;
    if (request.head.target().starts_with("/slow"))
      reply.head_delay = delay;
    return reply;
  };
}

// Milliseconds since `start`, truncated toward zero.
std::chrono::milliseconds since(clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start);
}

class Gate : public ProxyServerTest {
protected:
  // Returns once a first request holds the gate (has reached the upstream), however slowly it
  // got there.
  void wait_until_a_request_holds_the_gate() {
    // Polls every 5ms for up to 5s. It also returns at the deadline, leaving a request that never
    // arrived to be caught by the test's later checks.
    for (const auto deadline = clock::now() + 5s; arrivals().empty() && clock::now() < deadline;)
      std::this_thread::sleep_for(5ms);
  }
};

// The first request holds the gate for its 300ms head delay. The second may reach the upstream
// only after that head, so its arrival must trail by at least 250ms, with 50ms left as timing
// slack.
TEST_F(Gate, SecondRequestReachesTheUpstreamOnlyAfterTheFirstHead) {
  start();
  log_in();
  set_reply(slow_head(300ms));
  auto first = std::async(std::launch::async, [&] { return get("/slow").status; });
  wait_until_a_request_holds_the_gate();
  auto second = std::async(std::launch::async, [&] { return get("/fast").status; });
  EXPECT_EQ(first.get(), 200u);
  EXPECT_EQ(second.get(), 200u);
  auto seen = arrivals();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "/slow");
  EXPECT_GE(seen[1].second - seen[0].second, 250ms);
}

// start is given 600ms, and the stuck request must get 408 no sooner than 550ms. /next, sent at
// 300ms, waits at the gate and must be answered well before the 3s head would have come.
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
  // A time-out answer carries an empty body.
  EXPECT_EQ(timed_out.body, "");
  EXPECT_GE(since(begin), 550ms);
  EXPECT_EQ(next.get(), 200u);
  EXPECT_LT(since(begin), 2s);
}

// /slow's 1s head passes the 300ms limit and gets 408. /body's head comes at once and its body
// then stalls for 500ms, longer than the limit, yet all 100000 bytes must still arrive. So the
// limit only covers waiting for the head.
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

// After /big's head has come, its body stalls after 10000 of 1 MiB. /next must still pass within
// 3s, which shows the gate was let go once the head arrived.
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

// A login sent while /slow holds the gate must post "login-success" at once. Its own answer must
// stay back for at least 100ms until the gated request is answered, about 400ms after `begin`,
// which the 350ms check allows for.
TEST_F(Gate, LoginDuringAGatedRequestPostsFirstThenWaitsBehindIt) {
  start();
  log_in();
  set_reply(slow_head(400ms));
  auto begin = clock::now();
  auto gated = std::async(std::launch::async, [&] { return get("/slow").status; });
  wait_until_a_request_holds_the_gate();
  auto login = std::async(std::launch::async, [&] { return get("/module/login").body; });
  EXPECT_EQ(next_message(), "login-success");
  EXPECT_EQ(login.wait_for(100ms), std::future_status::timeout) << "login overtook the gate";
  EXPECT_EQ(gated.get(), 200u);
  EXPECT_EQ(login.get(), "Login Success!");
  EXPECT_GE(since(begin), 350ms);
}

// The raw client sends /slow and then closes without reading. Its 3s head would otherwise hold the
// gate, but /next must pass within 1500ms.
TEST_F(Gate, ClientThatGoesAwayReleasesTheGate) {
  start();
  log_in();
  set_reply(slow_head(3s));
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::address_v4::loopback(), port_});
    boost::asio::write(
        socket, boost::asio::buffer(std::string("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    std::this_thread::sleep_for(100ms);
  }
  auto begin = clock::now();
  EXPECT_EQ(get("/next").status, 200u);
  EXPECT_LT(since(begin), 1500ms);
}

// The server gives every request the same time-out, so the request holding the gate always runs
// out first. With time-outs that differ, one runs out while it waits at the gate.
TEST(GateLayer, ARequestTimedOutAtTheGateIsNeverForwardedAndThoseBehindKeepTheirOrder) {
  namespace net = boost::asio;
  using quav::http::Request;
  using quav::http::Response;
  // Everything runs on this one thread inside io.run(), so `forwarded` and `answers` are shared by
  // the coroutines without locking.
  net::io_context io(1);
  auto state = std::make_shared<quav::proxy::ProxyState>("key", "dev", std::nullopt);
  const auto begin = clock::now();
  std::vector<std::string> forwarded;
  std::map<std::string, std::pair<unsigned, std::chrono::milliseconds>> answers;

  // The target is recorded on arrival, before the 300ms head delay, so `forwarded` gives the order
  // in which requests passed the gate.
  const quav::http::Service upstream = [&](Request request) -> net::awaitable<Response> {
    forwarded.emplace_back(request.head.target());
    net::steady_timer head_delay(co_await net::this_coro::executor, 300ms);
    co_await head_delay.async_wait(net::use_awaitable);
    co_return quav::http::empty_response(http::status::ok);
  };
  // Each request waits until its `start` time and then goes through timeout_layer with its own
  // `limit`, wrapped around require_login and the upstream.
  auto send = [&](std::string target, std::chrono::milliseconds start,
                  std::chrono::milliseconds limit) -> net::awaitable<void> {
    net::steady_timer wait(co_await net::this_coro::executor, start);
    co_await wait.async_wait(net::use_awaitable);
    Request request;
    request.head.target(target);
    const auto timed = quav::http::timeout_layer(limit, quav::proxy::timeout_to_status);
    auto response = co_await timed(std::move(request), [&](Request inner) {
      return quav::proxy::require_login(state, std::move(inner), upstream);
    });
    answers[target] = {response.head.result_int(), since(begin)};
  };
  // Spawned before the requests, whose timers always wait at least one turn, so the state is
  // already logged in when the first one reaches require_login.
  net::co_spawn(
      io, [&]() -> net::awaitable<void> { *co_await state->logged_in.lock() = true; },
      net::detached);
  // Timeline: /first holds the gate from 0 to about 300ms. /impatient arrives at 20ms, waits at
  // the gate and runs out at about 120ms. /second (40ms) and /third (60ms) then pass in turn at
  // about 300 and 600ms, inside their 2s limits.
  net::co_spawn(io, send("/first", 0ms, 2s), net::detached);
  net::co_spawn(io, send("/impatient", 20ms, 100ms), net::detached);
  net::co_spawn(io, send("/second", 40ms, 2s), net::detached);
  net::co_spawn(io, send("/third", 60ms, 2s), net::detached);
  io.run();

  // /impatient never reached the upstream, and the others kept the order they arrived in.
  EXPECT_EQ(forwarded, (std::vector<std::string>{"/first", "/second", "/third"}));
  EXPECT_EQ(answers["/impatient"].first, 408u);
  EXPECT_LT(answers["/impatient"].second, 300ms) << "answered while the first held the gate";
  for (const auto* target : {"/first", "/second", "/third"})
    EXPECT_EQ(answers[target].first, 200u) << target;
}

} // namespace
