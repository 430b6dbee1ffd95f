/*
 * Tests the Forwarder over plain HTTP against a loopback UpstreamServer whose script chooses each
 * reply. Each test checks what reaches the upstream, what comes back, how many connections are
 * accepted and what the error logger records. The cases cover header rewriting and connection
 * reuse across forwarders and event loops. They also cover retiring pooled connections that time
 * out, close or receive unasked bytes; which requests are resent after a drop; 500s for bad
 * targets, versions and refused connections; and unchanged pass-through of responses. Most tests
 * call start and then forward; the ForwarderLoops and refused cases build their own forwarders.
 */
#include "forwarder_fixture.hpp"
#include "log_capture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

namespace tolvane::test {
namespace {

using namespace std::chrono_literals;

class ForwarderTest : public ForwarderFixture {};

// The second request on the first connection is read and dropped unanswered, as by a server
// that closed the connection just as the request came.
quav::test::Script drop_second_request_on_first_connection() {
  // The first accepted connection is numbered 1, so later replies name the connection they came
  // from and echo the request body.
  return [](const ReceivedRequest& request) {
    if (request.connection == 1 && request.head.target() == "/second") {
      Reply reply;
      reply.action = Reply::Action::close;
      return reply;
    }
    return ok("from " + std::to_string(request.connection) + ": " + request.body);
  };
}

// The length of 7 is the size of "payload", so the upstream can frame the body by it.
quav::http::Request request_with_body(http::verb method, std::string target) {
  auto request =
      make_request(method, std::move(target), std::make_unique<quav::test::StringBody>("payload"));
  request.head.set(http::field::content_length, "7");
  return request;
}

TEST_F(ForwarderTest, SendsOriginFormWithTheHostHeaderAsItCameAndNoHopByHopFields) {
  start([](const ReceivedRequest&) { return ok(); });
  auto request = make_request(http::verb::get, "/api/users?id=7");
  request.head.set(http::field::host, "remote.example");
  // Connection appears twice, and the names it lists, x-hop and X-Other-Hop, differ in case from
  // the fields set below, so removal must match names without regard to case.
  request.head.insert(http::field::connection, "keep-alive, x-hop");
  request.head.insert(http::field::connection, "X-Other-Hop");
  request.head.set("x-hop", "1");
  request.head.set("x-other-hop", "2");
  request.head.set(http::field::keep_alive, "timeout=5");
  request.head.set(http::field::proxy_connection, "keep-alive");
  request.head.set(http::field::te, "trailers");
  request.head.set(http::field::upgrade, "websocket");
  request.head.set("x-end-to-end", "3");

  const auto answer = forward(std::move(request));

  EXPECT_EQ(answer.response.head.result_int(), 200);
  EXPECT_EQ(answer.body, "ok");
  const auto received = upstream_->requests();
  ASSERT_EQ(received.size(), 1);
  const auto& head = received[0].head;
  EXPECT_EQ(head.target(), "/api/users?id=7");
  EXPECT_EQ(head[http::field::host], "remote.example");
  EXPECT_EQ(head["x-end-to-end"], "3");
  // Connection, the fields it names and the fixed hop-by-hop fields must all be gone, while
  // x-end-to-end, listed nowhere, is kept.
  for (const auto* name :
       {"Connection", "x-hop", "x-other-hop", "Keep-Alive", "Proxy-Connection", "TE", "Upgrade"})
    EXPECT_EQ(head.count(name), 0) << name;
  // The upstream connection stays open for the next request all the same.
  EXPECT_EQ(forward(make_request(http::verb::get, "/next")).body, "ok");
  EXPECT_EQ(upstream_->connections_accepted(), 1);
}

TEST_F(ForwarderTest, AddsHostOnlyWhenAbsent) {
  start([](const ReceivedRequest&) { return ok(); });
  forward(make_request(http::verb::get, "/"));
  ASSERT_EQ(upstream_->requests().size(), 1);
  EXPECT_EQ(upstream_->requests()[0].head[http::field::host], upstream_->authority());
}

TEST_F(ForwarderTest, BothForwardersReuseOneConnection) {
  start([](const ReceivedRequest&) { return ok(); });
  // A second forwarder from the same builder uses the builder's client, so its request finds the
  // connection the first one left idle.
  const auto catch_all = forwarder_build(*builder_);

  EXPECT_EQ(forward(make_request(http::verb::get, "/api/a")).body, "ok");
  EXPECT_EQ(forward_with(catch_all, make_request(http::verb::get, "/b")).body, "ok");

  EXPECT_EQ(upstream_->connections_accepted(), 1);
  // After both requests the single connection is idle in the pool again.
  EXPECT_EQ(client().idle_connections_nr(), 1);
}

TEST(ForwarderLoops, AConnectionLeftIdleByAnotherEventLoopIsTakenOverAndReused) {
  // The loops outlive the client: its pooled sockets belong to them.
  quav::test::AsyncRunner first_loop(1), second_loop(1);
  UpstreamServer upstream([](const ReceivedRequest&) { return ok(); });
  auto builder = forwarder_builder_http(upstream.authority());
  ASSERT_TRUE(builder);
  auto forwarder = forwarder_build(*builder);
  // Each get blocks, so every request ends and leaves its connection idle before the next one
  // starts; the order first, second, second, first moves the one connection between the loops
  // twice.
  EXPECT_EQ(forward_on(first_loop, forwarder, "/a").get(), "ok");
  EXPECT_EQ(forward_on(second_loop, forwarder, "/b").get(), "ok");
  EXPECT_EQ(forward_on(second_loop, forwarder, "/c").get(), "ok");
  EXPECT_EQ(forward_on(first_loop, forwarder, "/d").get(), "ok");

  EXPECT_EQ(upstream.connections_accepted(), 1);
}

TEST_F(ForwarderTest, OpensANewConnectionAfterTheIdleTime) {
  // The idle time is 50 ms; sleeping 120 ms, more than twice that, lets the pooled connection
  // expire, so /b must open connection 2.
  start([](const ReceivedRequest&) { return ok(); }, ClientOptions{50ms});
  forward(make_request(http::verb::get, "/a"));
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(forward(make_request(http::verb::get, "/b")).body, "ok");
  EXPECT_EQ(upstream_->connections_accepted(), 2);
}

TEST_F(ForwarderTest, PooledConnectionClosedByTheServerIsNotUsed) {
  start([](const ReceivedRequest&) {
    auto reply = ok();
    // The server closes every connection after its answer, so /a, the POST /b and the GET /c each
    // arrive on a new connection: 3 accepted, 3 received.
    reply.close_after = true;
    return reply;
  });
  forward(make_request(http::verb::get, "/a"));
  // The close reaches the client while the connection sits in the pool. A POST finds it closed
  // before it is written; a GET may be written and is sent again.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(forward(request_with_body(http::verb::post, "/b")).body, "ok");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(forward(make_request(http::verb::get, "/c")).body, "ok");
  EXPECT_EQ(upstream_->connections_accepted(), 3);
  EXPECT_EQ(upstream_->requests().size(), 3);
}

TEST_F(ForwarderTest, PooledConnectionWithUnaskedBytesIsNotUsed) {
  // Some servers answer an idle connection with a 408 of their own before they close it.
  start([](const ReceivedRequest& request) {
    auto reply = ok("from " + std::to_string(request.connection));
    // Only connection 1 sends the stray 408 after its answer; a 200 reading "from 2" shows the
    // pooled connection was set aside instead of its bytes being taken as the answer to /b.
    if (request.connection == 1)
      reply.unasked =
          "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    return reply;
  });
  forward(make_request(http::verb::get, "/a"));
  std::this_thread::sleep_for(50ms);
  const auto answer = forward(make_request(http::verb::get, "/b"));
  EXPECT_EQ(answer.response.head.result_int(), 200);
  EXPECT_EQ(answer.body, "from 2");
}

// What a server does to a connection that sits in the pool.
struct IdleCase {
  // Becomes the suffix of the instantiated test's name.
  const char* name;
  bool close = false;
  // Bytes the server sends unasked after its answer; empty means none.
  std::string unasked;
};

class IdlePoolTest : public ForwarderFixture, public ::testing::WithParamInterface<IdleCase> {
protected:
  // True once the pool holds no connection; false when it still holds one after a bound far
  // beyond any loopback delivery.
  bool pool_empties() {
    // 2000 tries 5 ms apart give about 10 s before giving up.
    for (int i = 0; i < 2000; ++i) {
      if (client().idle_connections_nr() == 0)
        return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

TEST_P(IdlePoolTest, AConnectionTheServerGivesUpLeavesThePoolWithoutARequest) {
  start([](const ReceivedRequest& request) {
    auto reply = ok("from " + std::to_string(request.connection));
    if (request.connection == 1) {
      // The parameters apply to connection 1 only, so the connection opened for /b answers
      // normally.
      reply.close_after = GetParam().close;
      reply.unasked = GetParam().unasked;
    }
    return reply;
  });
  EXPECT_EQ(forward(make_request(http::verb::get, "/a")).body, "from 1");

  EXPECT_TRUE(pool_empties());
  // A request that must never go out twice finds a connection that will carry it.
  EXPECT_EQ(forward(request_with_body(http::verb::post, "/b")).body, "from 2");
  // Two received requests show the POST was written once, and only to the fresh connection.
  EXPECT_EQ(upstream_->requests().size(), 2);
}

// The case names, Closes and SendsAnUnaskedAnswer, become the test name suffixes.
INSTANTIATE_TEST_SUITE_P(
    ServerSide, IdlePoolTest,
    ::testing::Values(IdleCase{"Closes", true, {}},
                      IdleCase{"SendsAnUnaskedAnswer", false,
                               "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ForwarderTest, ResendsARepeatableRequestThatAPooledConnectionDropped) {
  start(drop_second_request_on_first_connection());
  LogCapture log;
  forward(make_request(http::verb::get, "/first"));

  // A PUT may be resent: connection 1 reads /second and closes unanswered, the client sends it
  // again on connection 2, and that connection echoes "from 2: payload".
  const auto answer = forward(request_with_body(http::verb::put, "/second"));

  EXPECT_EQ(answer.response.head.result_int(), 200);
  EXPECT_EQ(answer.body, "from 2: payload");
  EXPECT_EQ(upstream_->connections_accepted(), 2);
  // A resend that succeeds leaves no record in the error log.
  EXPECT_TRUE(log.records().empty());
}

TEST_F(ForwarderTest, NeverSendsAPostTwice) {
  start(drop_second_request_on_first_connection());
  forward(make_request(http::verb::get, "/first"));

  const auto answer = forward(request_with_body(http::verb::post, "/second"));

  // The server had the whole request: it may have acted on it.
  EXPECT_EQ(answer.response.head.result_int(), 500);
  // Both requests reached the one connection and no second connection was opened, so the POST went
  // out once and its loss came back as a 500.
  EXPECT_EQ(upstream_->requests().size(), 2);
  EXPECT_EQ(upstream_->connections_accepted(), 1);
}

// The reset hits a connection that was never pooled, so the GET is not resent: one connection
// accepted, one 500, one log record.
TEST_F(ForwarderTest, AFreshConnectionThatClosesIsNotRetried) {
  start([](const ReceivedRequest&) {
    Reply reply;
    reply.action = Reply::Action::reset;
    return reply;
  });
  LogCapture log;
  const auto answer = forward(make_request(http::verb::get, "/"));
  EXPECT_EQ(answer.response.head.result_int(), 500);
  EXPECT_EQ(upstream_->connections_accepted(), 1);
  ASSERT_EQ(log.records().size(), 1);
  // The record carries the "Request failed: " prefix at its start.
  EXPECT_EQ(log.records()[0].message.rfind("Request failed: ", 0), 0);
}

TEST_F(ForwarderTest, RefusedConnectionAnswers500AndLogsOnce) {
  std::string authority;
  {
    // Binds an acceptor to a free port and closes it on leaving the scope, so a connect to that
    // port is expected to be refused.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    authority = "127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  }
  const auto builder = forwarder_builder_http(authority, {});
  ASSERT_TRUE(builder);
  LogCapture log;

  const auto answer = forward_with(forwarder_build(*builder), make_request(http::verb::get, "/x"));

  EXPECT_EQ(answer.response.head.result_int(), 500);
  // The 500 carries no header fields and no body.
  EXPECT_EQ(answer.response.head.begin(), answer.response.head.end());
  EXPECT_EQ(answer.response.body, nullptr);
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1);
  EXPECT_EQ(records[0].logger, "tolvane::error");
  EXPECT_EQ(records[0].level, spdlog::level::err);
  EXPECT_EQ(records[0].message.rfind("Request failed: ", 0), 0) << records[0].message;
}

TEST_F(ForwarderTest, NoRecordWhenTheLoggerIsAboveErrorLevel) {
  // Port 1 on loopback is expected to refuse the connection.
  const auto builder = forwarder_builder_http("127.0.0.1:1", {});
  ASSERT_TRUE(builder);
  // With the logger at critical, the error-level record is filtered out before it reaches the
  // sink.
  LogCapture log(spdlog::level::critical);
  const auto answer = forward_with(forwarder_build(*builder), make_request(http::verb::get, "/"));
  EXPECT_EQ(answer.response.head.result_int(), 500);
  EXPECT_TRUE(log.records().empty());
}

TEST_F(ForwarderTest, InvalidTargetAnswers500WithoutSending) {
  start([](const ReceivedRequest&) { return ok(); });
  LogCapture log;
  // The space in "/a b" fails URI parsing before any connect, so nothing is accepted, and the
  // message uses the "Invalid uri: " prefix rather than "Request failed: ".
  const auto answer = forward(make_request(http::verb::get, "/a b"));
  EXPECT_EQ(answer.response.head.result_int(), 500);
  EXPECT_EQ(upstream_->connections_accepted(), 0);
  ASSERT_EQ(log.records().size(), 1);
  EXPECT_EQ(log.records()[0].message, "Invalid uri: invalid uri character");
}

TEST_F(ForwarderTest, ForwardsHttp10WithItsVersion) {
  start([](const ReceivedRequest&) { return ok(); });
  const auto answer = forward(make_request(http::verb::get, "/old", nullptr, 10));
  EXPECT_EQ(answer.response.head.result_int(), 200);
  EXPECT_EQ(answer.body, "ok");
  ASSERT_EQ(upstream_->requests().size(), 1);
  EXPECT_EQ(upstream_->requests()[0].head.version(), 10);
}

TEST_F(ForwarderTest, OtherVersionsAnswer500WithoutSending) {
  start([](const ReceivedRequest&) { return ok(); });
  LogCapture log;
  // 9, 20 and 30 are HTTP/0.9, 2 and 3; each is refused before any connect and logged once, so
  // three requests give three records.
  for (unsigned version : {9u, 20u, 30u}) {
    const auto answer = forward(make_request(http::verb::get, "/", nullptr, version));
    EXPECT_EQ(answer.response.head.result_int(), 500) << version;
  }
  EXPECT_EQ(upstream_->connections_accepted(), 0);
  ASSERT_EQ(log.records().size(), 3);
  EXPECT_EQ(log.records()[0].message, "Request failed: request has unsupported HTTP version");
}

TEST_F(ForwarderTest, PassesErrorResponsesOnUnchanged) {
  start([](const ReceivedRequest&) {
    Reply reply = ok("no such page");
    reply.status = 404;
    // Three Set-Cookie fields, split by another field, must come back as three separate fields in
    // their order, not merged into one.
    reply.headers = {{"Set-Cookie", "a=1; Path=/"},
                     {"X-Other", "x"},
                     {"Set-Cookie", "b=2"},
                     {"Set-Cookie", "c=3; HttpOnly"}};
    return reply;
  });
  LogCapture log;

  const auto answer = forward(make_request(http::verb::get, "/missing"));

  EXPECT_EQ(answer.response.head.result_int(), 404);
  EXPECT_EQ(answer.body, "no such page");
  std::vector<std::string> cookies;
  for (auto [it, end] = answer.response.head.equal_range(http::field::set_cookie); it != end; ++it)
    cookies.emplace_back(it->value());
  EXPECT_EQ(cookies, (std::vector<std::string>{"a=1; Path=/", "b=2", "c=3; HttpOnly"}));
  EXPECT_EQ(answer.response.head["X-Other"], "x");
  // A 404 from the upstream is an answer, not a failure, so nothing is logged.
  EXPECT_TRUE(log.records().empty());
}

TEST_F(ForwarderTest, HeadResponseEndsWithoutABody) {
  start([](const ReceivedRequest&) { return ok("twelve bytes"); });
  const auto answer = forward(make_request(http::verb::head, "/"));
  // The HEAD answer states a length of 12, the size of "twelve bytes", yet no body follows.
  EXPECT_EQ(answer.response.head[http::field::content_length], "12");
  EXPECT_EQ(answer.body, "");
  // The GET on the same connection must read those 12 bytes as its own body, which shows the HEAD
  // answer left no bytes unread.
  EXPECT_EQ(forward(make_request(http::verb::get, "/")).body, "twelve bytes");
  EXPECT_EQ(upstream_->connections_accepted(), 1);
}

} // namespace
} // namespace tolvane::test
