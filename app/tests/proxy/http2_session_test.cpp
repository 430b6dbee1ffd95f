// serve_http2 against small services over real loopback connections, driven by nghttp2's client.

#include "http2_test_client.hpp"
#include "http2_test_server.hpp"

#include "proxy/http/http2_preface.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quav::http::test {
namespace {

using namespace std::chrono_literals;
namespace bhttp = beast::http;

// A body is attached only when the text is non-empty. Otherwise response.body keeps its default,
// which tests such as 200 without content rely on.
Response make_response(unsigned status, std::string body = {}) {
  Response response;
  response.head.result(status);
  if (!body.empty()) {
    response.body = string_body(std::move(body));
  }
  return response;
}

// Makes deterministic text that does not repeat with a short period. (i * 7) cycles every 26
// bytes, and i / 251 shifts that cycle every 251 bytes. For example i = 0 gives 'a', i = 1 gives
// 'h', and i = 251 gives (1757 + 1) % 26 = 16, 'q'.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  }
  return text;
}

net::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  // The timer runs on the executor of the calling coroutine, so cancelling that coroutine cancels
  // the wait.
  net::steady_timer timer(co_await net::this_coro::executor, d);
  co_await timer.async_wait(net::use_awaitable);
}

// Waits until cancelled; records that it was.
net::awaitable<void> hang(std::atomic<bool>& cancelled) {
  // A cancelled timer wait throws system_error. It is recorded and rethrown so the coroutine still
  // ends as cancelled, not as a normal return.
  try {
    co_await sleep_for(std::chrono::hours(1));
  } catch (const boost::system::system_error&) {
    cancelled = true;
    throw;
  }
}

// An endless body that counts what it hands out and records its reads' cancellation and its end.
struct BodyProbe {
  // Atomic because the server side updates these while the test thread reads them.
  std::atomic<std::size_t> produced{0};
  std::atomic<bool> destroyed{false};
};

class EndlessBody final : public BodyReader {
public:
  explicit EndlessBody(std::shared_ptr<BodyProbe> probe) : probe_(std::move(probe)) {}
  // Lets a test see when the server has let go of the response body.
  ~EndlessBody() override { probe_->destroyed = true; }
  net::awaitable<boost::system::result<std::size_t>>
  read_some(net::mutable_buffer buffer) override {
    // Fills every buffer completely and never returns 0, so the body has no end. produced adds up
    // each byte handed out, which shows how far the server read ahead.
    std::memset(buffer.data(), 'z', buffer.size());
    probe_->produced += buffer.size();
    co_return buffer.size();
  }

private:
  std::shared_ptr<BodyProbe> probe_;
};

// Hands out `text` one piece at a time, pausing before each piece.
class PacedBody final : public BodyReader {
public:
  PacedBody(std::string text, std::size_t piece, std::chrono::milliseconds pause)
      : text_(std::move(text)), piece_(piece), pause_(pause) {}
  net::awaitable<boost::system::result<std::size_t>>
  read_some(net::mutable_buffer buffer) override {
    co_await sleep_for(pause_);
    // Each read copies at most `piece` bytes and at most what the buffer holds, and returns 0 once
    // offset_ reaches the end. For 40 KiB (40960 bytes) in pieces of 1000, that is 40 full pieces,
    // one of 960, then 0.
    const auto n = net::buffer_copy(
        buffer, net::buffer(text_.data() + offset_, std::min(piece_, text_.size() - offset_)));
    offset_ += n;
    co_return n;
  }

private:
  std::string text_;
  std::size_t piece_;
  std::chrono::milliseconds pause_;
  std::size_t offset_ = 0;
};

// Prefixes of the preface, the empty string included, are partial. The whole preface is present
// even with frame bytes after it, and any differing byte makes it absent. "P" alone is partial,
// while "PUT" fails at its second byte. starts_with_h2_preface is true only for present.
TEST(Http2Preface, TellsHttp2FromHttp1ByTheFirstBytes) {
  const struct {
    std::string_view bytes;
    PrefaceMatch expected;
  } cases[] = {
      {"", PrefaceMatch::partial},
      {"PRI * HTTP/2", PrefaceMatch::partial},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r", PrefaceMatch::partial},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", PrefaceMatch::present},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\x00\x00\x00\x04", PrefaceMatch::present},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", PrefaceMatch::absent},
      {"P", PrefaceMatch::partial},
      {"PUT / HTTP/1.1\r\n", PrefaceMatch::absent},
      {"PRI * HTTP/1.1\r\n\r\nSM\r\n\r\n", PrefaceMatch::absent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(match_h2_preface(c.bytes), c.expected);
    EXPECT_EQ(starts_with_h2_preface(c.bytes), c.expected == PrefaceMatch::present);
  }
}

struct SeenRequest {
  std::string method, target, host, cookie, custom;
  unsigned version = 0;
  bool has_body = false;
};

TEST(Http2Session, StreamBecomesRequestAndResponseBecomesFrames) {
  std::mutex mutex;
  std::optional<SeenRequest> seen;
  Http2TestServer server([&](Request request) -> net::awaitable<Response> {
    const auto& head = request.head;
    {
      std::lock_guard lock(mutex);
      // Written under the mutex because the handler runs on the server's side while the test
      // thread reads `seen` after finish.
      seen = SeenRequest{std::string(head.method_string()),
                         std::string(head.target()),
                         std::string(head[bhttp::field::host]),
                         std::string(head[bhttp::field::cookie]),
                         std::string(head["x-custom"]),
                         head.version(),
                         request.body != nullptr};
    }
    auto response = make_response(201, "hello");
    // The connection and transfer-encoding fields set here must not reach the client, since HTTP/2
    // has no such framing. The two set-cookie fields must stay separate, in order.
    response.head.set(bhttp::field::connection, "keep-alive");
    response.head.set(bhttp::field::transfer_encoding, "chunked");
    response.head.set("X-Reply", "yes");
    response.head.insert(bhttp::field::set_cookie, "a=1; Path=/");
    response.head.insert(bhttp::field::set_cookie, "b=2; Path=/");
    co_return response;
  });
  H2TestClient client(server.port());
  // Two separate cookie fields are sent. The request the service sees must join them into one
  // field with "; " (checked below as "c1=1; c2=2").
  const auto id = client.request("GET", "/module/login?x=%41",
                                 {{":authority", "localhost:26104"},
                                  {"cookie", "c1=1"},
                                  {"cookie", "c2=2"},
                                  {"x-custom", "v"}});
  const auto& exchange = client.finish(id);

  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->method, "GET");
  EXPECT_EQ(seen->target, "/module/login?x=%41");
  // Beast encodes the version as major * 10 + minor, so 20 means HTTP/2.0.
  EXPECT_EQ(seen->version, 20U);
  EXPECT_EQ(seen->host, "localhost:26104");
  EXPECT_EQ(seen->cookie, "c1=1; c2=2");
  EXPECT_EQ(seen->custom, "v");
  EXPECT_FALSE(seen->has_body);

  EXPECT_EQ(exchange.error_code, NGHTTP2_NO_ERROR);
  EXPECT_EQ(exchange.status, 201);
  EXPECT_EQ(exchange.body, "hello");
  EXPECT_EQ(exchange.values("x-reply"), std::vector<std::string>{"yes"});
  EXPECT_EQ(exchange.values("set-cookie"),
            (std::vector<std::string>{"a=1; Path=/", "b=2; Path=/"}));
  EXPECT_TRUE(exchange.values("connection").empty());
  EXPECT_TRUE(exchange.values("transfer-encoding").empty());
}

TEST(Http2Session, HostComesFromAuthorityOnlyWhenNoHostFieldIsSent) {
  std::mutex mutex;
  std::string host;
  Http2TestServer server([&](Request request) -> net::awaitable<Response> {
    std::lock_guard lock(mutex);
    host = std::string(request.head[bhttp::field::host]);
    co_return make_response(200);
  });
  const struct {
    Fields fields;
    std::string expected;
  } cases[] = {
      {{{":authority", "127.0.0.1:26104"}}, "127.0.0.1:26104"},
      {{{":authority", "127.0.0.1:26104"}, {"host", "localhost:9"}}, "localhost:9"},
  };
  H2TestClient client(server.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(client.finish(client.request("GET", "/", c.fields)).status, 200);
    std::lock_guard lock(mutex);
    EXPECT_EQ(host, c.expected);
  }
}

TEST(Http2Session, StreamsOfOneConnectionAreServedConcurrently) {
  constexpr int streams = 6;
  std::atomic<int> arrived{0};
  Http2TestServer server([&](Request) -> net::awaitable<Response> {
    ++arrived;
    // Answers only once every stream is in a handler at the same time.
    for (int i = 0; i < 1000 && arrived < streams; ++i) {
      co_await sleep_for(5ms);
    }
    co_return make_response(arrived >= streams ? 200 : 503);
  });
  H2TestClient client(server.port());
  std::vector<std::int32_t> ids;
  for (int i = 0; i < streams; ++i) {
    ids.push_back(client.request("GET", "/x"));
  }
  for (const auto id : ids) {
    EXPECT_EQ(client.finish(id).status, 200);
  }
}

TEST(Http2Session, RequestBodyIsAdmittedOnlyAsTheHandlerReadsIt) {
  std::atomic<bool> may_read{false};
  Http2TestServer server([&](Request request) -> net::awaitable<Response> {
    // Holds the handler before it reads any of the body, so only flow control governs what the
    // client may send.
    while (!may_read) {
      co_await sleep_for(2ms);
    }
    co_return make_response(200, co_await read_all(*request.body));
  });
  H2TestClient client(server.port());
  const auto upload = pattern(1 << 20);
  const auto id = client.request("POST", "/echo", {}, true);
  client.send_body(id, upload, true);
  // The predicate is never true, so this pumps the connection for the full 300 ms.
  client.pump_until([] { return false; }, 300ms);
  // Nothing read yet: the client may not send past the stream's first window.
  EXPECT_LE(client.exchange(id).data_sent, 65535U);

  may_read = true;
  const auto& exchange = client.finish(id);
  EXPECT_EQ(exchange.status, 200);
  EXPECT_EQ(exchange.body.size(), upload.size());
  EXPECT_TRUE(exchange.body == upload);
}

TEST(Http2Session, AnswerCompleteBeforeTheUploadEndsStopsTheUpload) {
  // The handler never touches the body. The stream must still end with NO_ERROR, and less than the
  // 1 MiB queued upload may go out.
  Http2TestServer server([](Request) -> net::awaitable<Response> { co_return make_response(200); });
  H2TestClient client(server.port());
  const auto id = client.request("POST", "/", {}, true);
  client.send_body(id, pattern(1 << 20), true);
  const auto& exchange = client.finish(id);
  EXPECT_EQ(exchange.status, 200);
  EXPECT_TRUE(exchange.closed);
  EXPECT_EQ(exchange.error_code, NGHTTP2_NO_ERROR) << "a stop, not an error";
  EXPECT_LT(exchange.data_sent, 1U << 20) << "the unwanted rest of the body is not sent";
}

TEST(Http2Session, ResponseBodiesStreamThroughFlowControl) {
  const struct {
    std::size_t size;
    std::size_t piece;
    std::chrono::milliseconds pause;
  } cases[] = {
      {8 << 20, 64 << 10, 0ms}, // many windows' worth, as fast as it comes
      {40 << 10, 1000, 2ms},    // small pieces that are not ready when nghttp2 asks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto text = pattern(c.size);
    Http2TestServer server([&](Request) -> net::awaitable<Response> {
      auto response = make_response(200);
      // text and c outlive the server, which is declared after them in the loop body and destroyed
      // first at the end of each iteration.
      response.body = std::make_unique<PacedBody>(text, c.piece, c.pause);
      co_return response;
    });
    H2TestClient client(server.port());
    const auto& exchange = client.finish(client.request("GET", "/big"));
    EXPECT_EQ(exchange.status, 200);
    EXPECT_EQ(exchange.error_code, NGHTTP2_NO_ERROR);
    EXPECT_EQ(exchange.body.size(), text.size());
    EXPECT_TRUE(exchange.body == text);
  }
}

TEST(Http2Session, HeadAnswerCarriesNoBody) {
  Http2TestServer server([](Request) -> net::awaitable<Response> {
    // The body text is 15 bytes, so the content-length matches. For HEAD the field must reach the
    // client while the body is dropped.
    auto response = make_response(200, "{success: true}");
    response.head.set(bhttp::field::content_length, "15");
    co_return response;
  });
  H2TestClient client(server.port());
  const auto& exchange = client.finish(client.request("HEAD", "/openpopup/a"));
  EXPECT_EQ(exchange.status, 200);
  EXPECT_EQ(exchange.error_code, NGHTTP2_NO_ERROR);
  EXPECT_EQ(exchange.values("content-length"), std::vector<std::string>{"15"});
  EXPECT_TRUE(exchange.body.empty());
}

TEST(Http2Session, OutputStaysBoundedWhileTheClientKeepsItsWindowsShut) {
  auto probe = std::make_shared<BodyProbe>();
  Http2TestServer server([&](Request) -> net::awaitable<Response> {
    auto response = make_response(200);
    response.body = std::make_unique<EndlessBody>(probe);
    co_return response;
  });
  // The client does not consume data, so its windows are never reopened. Whatever the server reads
  // from the endless body beyond that must stay in its own buffers.
  H2TestClient client(server.port(), {.consume_data = false});
  const auto id = client.request("GET", "/endless");
  client.pump_until([] { return false; }, 500ms);
  EXPECT_GT(probe->produced, 0U);
  // Bounded by flow control: the default 64 KiB window plus buffering, well under 256 KiB.
  EXPECT_LT(probe->produced, 256U * 1024);

  client.reset(id);
  // Resetting the stream must make the server destroy the endless body, seen through the probe.
  EXPECT_TRUE(client.pump_until([&] { return probe->destroyed.load(); }));
}

TEST(Http2Session, ResetStreamCancelsItsWorkAndSparesTheOthers) {
  // Covers a reset while the handler runs, while it waits on the request body, and while the
  // response body is being produced. Each case gets a fresh server.
  enum class Where { in_handler, reading_request_body, in_response_body };
  for (const auto where :
       {Where::in_handler, Where::reading_request_body, Where::in_response_body}) {
    SCOPED_TRACE(static_cast<int>(where));
    std::atomic<bool> started{false};
    std::atomic<bool> cancelled{false};
    Http2TestServer server([&](Request request) -> net::awaitable<Response> {
      if (request.head.target() != "/hang") {
        co_return make_response(200, "fine");
      }
      started = true;
      if (where == Where::in_handler) {
        co_await hang(cancelled);
      } else if (where == Where::reading_request_body) {
        std::array<char, 16> buffer;
        const auto n = co_await request.body->read_some(net::buffer(buffer));
        // A cancelled body read shows up as an error result rather than an exception, so
        // cancellation is recorded from the missing value.
        cancelled = !n.has_value();
        co_return make_response(500);
      }
      auto response = make_response(200);
      // Local class whose reads never finish except by cancellation. It holds a reference to
      // `cancelled`, which is declared before the server and so outlives it.
      class HangingBody final : public BodyReader {
      public:
        explicit HangingBody(std::atomic<bool>& cancelled) : cancelled_(cancelled) {}
        net::awaitable<boost::system::result<std::size_t>> read_some(net::mutable_buffer) override {
          co_await hang(cancelled_);
          co_return std::size_t{0};
        }
        std::atomic<bool>& cancelled_;
      };
      response.body = std::make_unique<HangingBody>(cancelled);
      co_return response;
    });
    H2TestClient client(server.port());
    const auto id = client.request("POST", "/hang", {}, where == Where::reading_request_body);
    // For the response-body case it waits until the 200 head has arrived, so the reset hits the
    // body stage rather than the handler.
    ASSERT_TRUE(client.pump_until([&] {
      return started && (where != Where::in_response_body || client.exchange(id).status == 200);
    }));
    client.reset(id);
    EXPECT_TRUE(client.pump_until([&] { return cancelled.load(); }));
    // A fresh stream on the same connection must still be answered, so the reset cancelled only
    // its own stream.
    const auto& other = client.finish(client.request("GET", "/other"));
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body, "fine");
  }
}

TEST(Http2Session, FailingHandlerResetsOnlyItsStream) {
  Http2TestServer server([](Request request) -> net::awaitable<Response> {
    if (request.head.target() == "/throw") {
      throw std::runtime_error("handler fault");
    }
    co_return make_response(200);
  });
  H2TestClient client(server.port());
  // The exception turns into a reset with INTERNAL_ERROR for that stream only, and the next
  // request on the same connection gets 200.
  EXPECT_EQ(client.finish(client.request("GET", "/throw")).error_code, NGHTTP2_INTERNAL_ERROR);
  EXPECT_EQ(client.finish(client.request("GET", "/")).status, 200);
}

TEST(Http2Session, StreamsBeyondTheLimitAreRefused) {
  std::atomic<bool> cancelled{false};
  Http2TestServer server(
      [&](Request) -> net::awaitable<Response> {
        // Handlers never return, so the first two streams stay open and take up both places under
        // max_concurrent_streams = 2.
        co_await hang(cancelled);
        co_return make_response(200);
      },
      {.max_concurrent_streams = 2});
  H2TestClient client(server.port());
  // Sent before the server's SETTINGS arrive, which would make the client hold the third back.
  client.request("GET", "/1");
  client.request("GET", "/2");
  const auto third = client.request("GET", "/3");
  const auto& exchange = client.finish(third);
  EXPECT_TRUE(exchange.closed);
  // The third stream is refused with REFUSED_STREAM instead of being queued.
  EXPECT_EQ(exchange.error_code, NGHTTP2_REFUSED_STREAM);
}

TEST(Http2Session, OversizedHeaderListResetsTheStreamOnly) {
  Http2TestServer server([](Request) -> net::awaitable<Response> { co_return make_response(200); });
  H2TestClient client(server.port());
  // Four fields of 20000 bytes each come to 80000 bytes of header values.
  const std::string big(20000, 'v');
  const auto& refused = client.finish(
      client.request("GET", "/", {{"x-a", big}, {"x-b", big}, {"x-c", big}, {"x-d", big}}));
  EXPECT_TRUE(refused.closed);
  EXPECT_NE(refused.error_code, NGHTTP2_NO_ERROR);
  // The oversized list ends that stream with an error, but the connection stays usable.
  EXPECT_EQ(client.finish(client.request("GET", "/")).status, 200);
}

TEST(Http2Session, ClientThatNeverReadsLosesItsConnection) {
  auto probe = std::make_shared<BodyProbe>();
  Http2TestServer server(
      [&](Request request) -> net::awaitable<Response> {
        if (request.head.target() != "/endless") {
          co_return make_response(200);
        }
        auto response = make_response(200);
        response.body = std::make_unique<EndlessBody>(probe);
        co_return response;
      },
      {.limits = {.write_timeout = 200ms}});
  {
    // With huge windows, flow control never stops the server, so only the socket backs up once the
    // client stops reading.
    H2TestClient client(server.port(), {.huge_windows = true});
    client.request("GET", "/endless");
    client.pump_until([&] { return probe->produced > 0; });
    client.stop_reading();
    // When a write stalls past write_timeout (200 ms), the connection is dropped and the endless
    // body destroyed.
    EXPECT_TRUE(client.pump_until([&] { return probe->destroyed.load(); }));
  }
  H2TestClient next(server.port());
  // A new client must still be served afterwards.
  EXPECT_EQ(next.finish(next.request("GET", "/")).status, 200);
}

TEST(Http2Session, IdleConnectionIsToldGoawayAndClosedWhileOneServingIsNot) {
  Http2TestServer server(
      [](Request request) -> net::awaitable<Response> {
        if (request.head.target() == "/slow") {
          // Longer than the idle limit: a request being served keeps its connection.
          net::steady_timer pause(co_await net::this_coro::executor, 600ms);
          co_await pause.async_wait(net::use_awaitable);
        }
        co_return make_response(200);
      },
      {.limits = {.head_timeout = 300ms, .idle_timeout = 300ms}});
  H2TestClient client(server.port());
  // /slow takes 600 ms, longer than the 300 ms idle limit, yet must still get its 200.
  EXPECT_EQ(client.finish(client.request("GET", "/slow")).status, 200);
  // Once nothing is in flight, the idle limit applies: the server must send GOAWAY and close
  // within 3 s.
  EXPECT_TRUE(client.pump_until([&] { return client.connection_closed(); }, 3s));
  EXPECT_TRUE(client.goaway_received());
}

// Reads until the server closes the connection; false if it stays open past the deadline.
bool closes_soon(net::ip::tcp::socket& socket) {
  // Data that arrives is discarded. would_block sleeps 5 ms and tries again, and any other error,
  // end of stream included, counts as closed.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  socket.non_blocking(true);
  std::array<char, 4096> buffer;
  while (std::chrono::steady_clock::now() < deadline) {
    boost::system::error_code ec;
    socket.read_some(net::buffer(buffer), ec);
    if (ec == net::error::would_block) {
      std::this_thread::sleep_for(5ms);
    } else if (ec) {
      return true;
    }
  }
  return false;
}

TEST(Http2Session, GarbageAfterPrefaceClosesOnlyThatConnection) {
  Http2TestServer server([](Request) -> net::awaitable<Response> { co_return make_response(200); });
  H2TestClient bystander(server.port());
  EXPECT_EQ(bystander.finish(bystander.request("GET", "/")).status, 200);

  const std::string_view garbage[] = {
      "this is not a frame at all, just text that goes on and on",
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      // A SETTINGS frame far longer than any frame may be.
      std::string_view("\xff\xff\xff\x04\x00\x00\x00\x00\x00", 9),
      // HEADERS on stream 0, which no request may use.
      std::string_view("\x00\x00\x00\x01\x05\x00\x00\x00\x00", 9),
  };
  for (const auto bytes : garbage) {
    SCOPED_TRACE(bytes);
    net::io_context io;
    net::ip::tcp::socket socket(io);
    socket.connect({net::ip::make_address("127.0.0.1"), server.port()});
    // A valid preface comes first, so the connection is handled as HTTP/2 and the bytes after it
    // must fail as frames.
    net::write(socket, net::buffer(std::string(h2_preface) + std::string(bytes)));
    EXPECT_TRUE(closes_soon(socket));
  }
  // The earlier connection, open through all four cases, must be unaffected.
  EXPECT_EQ(bystander.finish(bystander.request("GET", "/")).status, 200);
}

} // namespace
} // namespace quav::http::test
