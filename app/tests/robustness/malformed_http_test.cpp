// Malformed and hostile clients on the proxy's listener: each is answered with a client error or
// closed, and other clients are served as usual meanwhile.

#include "common/use_tuple.hpp"
#include "path_script.hpp"
#include "raw_exchange.hpp"
#include "support/loopback_proxy.hpp"

#include "support/case_names.hpp"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace quav::soak {
namespace {

using quav::test::PrintTo;

namespace net = boost::asio;
using namespace std::chrono_literals;
using namespace std::string_literals;
using net::ip::tcp;

Answer ask(std::uint16_t port, std::string request) {
  return soak::ask(port, std::move(request), {.abort_after = std::nullopt, .bound = 5s});
}

// Reserves the whole size once, so the loop never reallocates; zero times gives an empty string.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i)
    text += piece;
  return text;
}

// The chunks are appended raw. The caller writes every size line, chunk, last chunk and trailer,
// so malformed framing can be sent unchanged.
std::string chunked_form(std::string_view chunks) {
  return "POST /openpopup/form.do HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n" +
         std::string(chunks);
}

struct Malformed {
  const char* name;
  std::string request;
};

// The proxy in front of the scripted upstream, logged in.
class Listener : public ::testing::Test {
protected:
  // One upstream and one proxy serve every test of the suite. They are created with raw new
  // because they live in static members, and the login request runs first so that later requests
  // are made as a logged-in client.
  static void SetUpTestSuite() {
    upstream_ = new test::UpstreamServer(path_script());
    test::LoopbackProxyOptions options;
    options.keep_page_messages = false;
    options.server.request_timeout = 2s;
    proxy_ = new test::LoopbackProxy(upstream_->authority(), options);
    ASSERT_EQ(ask(proxy_->port(), get_request("/module/login")).status, 200);
  }
  // The proxy goes first, since it forwards to the upstream.
  static void TearDownTestSuite() {
    delete proxy_;
    delete upstream_;
  }

  // Run after each hostile client. A plain route and /fast, which must answer "okay", show that
  // the listener is still serving.
  static void expect_others_served() {
    EXPECT_EQ(ask(proxy_->port(), get_request("/module/failKey")).status, 200);
    auto gated = ask(proxy_->port(), get_request("/fast"));
    EXPECT_EQ(gated.status, 200);
    EXPECT_EQ(gated.body, "okay");
  }

  static inline test::UpstreamServer* upstream_ = nullptr;
  static inline test::LoopbackProxy* proxy_ = nullptr;
};

class MalformedHttp : public Listener, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedHttp, IsRefusedOrClosedAndOthersAreServed) {
  auto answer = ask(proxy_->port(), GetParam().request);
  EXPECT_NE(answer.status, -1) << "no answer and no close within the bound";
  // Status 0 is accepted alongside any 4xx status; anything else, including a 2xx, fails.
  EXPECT_TRUE(answer.status == 0 || (answer.status >= 400 && answer.status < 500))
      << "answered " << answer.status << " " << answer.body;
  expect_others_served();
}

// The names become the test names through row_name. chunk_size_overflow has 21 hex digits, more
// than 64 bits can hold. chunk_longer_than_size declares 2 bytes but sends 3 before the line end.
// The oversized and many_headers cases go past any reasonable head size.
INSTANTIATE_TEST_SUITE_P(
    Listener, MalformedHttp,
    ::testing::Values(
        Malformed{"tls_hello", "\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\r\n\r\n"s},
        Malformed{"binary_garbage", "\x00\xff\x00\xfe GARBAGE \x7f\r\n\r\n"s},
        Malformed{"no_version", "GET /module/failKey\r\n\r\n"},
        Malformed{"bad_version", "GET /module/failKey HTTP/9.x\r\nHost: a\r\n\r\n"},
        Malformed{"bad_method", "G(T /module/failKey HTTP/1.1\r\nHost: a\r\n\r\n"},
        Malformed{"header_without_colon", "GET /module/failKey HTTP/1.1\r\nHost a\r\n\r\n"},
        Malformed{"nul_in_header", "GET /fast HTTP/1.1\r\nHost: a\r\nX-A: a\0b\r\n\r\n"s},
        Malformed{"oversized_header", "GET /fast HTTP/1.1\r\nHost: a\r\nX-Big: " +
                                          std::string(256 * 1024, 'a') + "\r\n\r\n"},
        Malformed{"many_headers",
                  "GET /fast HTTP/1.1\r\nHost: a\r\n" + repeated("X-Many: v\r\n", 20000) + "\r\n"},
        Malformed{"oversized_target",
                  "GET /" + std::string(256 * 1024, 'p') + " HTTP/1.1\r\nHost: a\r\n\r\n"},
        Malformed{"content_length_not_a_number",
                  "POST /openpopup/x HTTP/1.1\r\nHost: a\r\nContent-Length: 1x\r\n\r\n"},
        Malformed{"content_length_conflict",
                  "POST /openpopup/x HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nContent-Length: "
                  "3\r\n\r\nabc"},
        Malformed{"content_length_and_chunked",
                  "POST /openpopup/x HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        Malformed{"chunk_size_not_hex", chunked_form("zz\r\na=1\r\n0\r\n\r\n")},
        Malformed{"chunk_size_overflow", chunked_form("fffffffffffffffffffff\r\na=1\r\n0\r\n\r\n")},
        Malformed{"chunk_longer_than_size", chunked_form("2\r\na=1\r\n0\r\n\r\n")},
        Malformed{"h2_preface_then_garbage",
                  std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string(64, '\xee')}),
    quav::test::row_name);

// Requests on a forwarded route whose answer is exactly `status`: framing that a receiver further
// on could read another way, and lines longer than the listener holds, are refused and the
// connection closed; a browser's large cookie jar is not.
struct Exact {
  // The status must match exactly, so a refused request cannot pass by being answered with a
  // different error.
  const char* name;
  std::string request;
  int status;
};

class ExactAnswer : public Listener, public ::testing::WithParamInterface<Exact> {};

// Each field in `fields` ends with its own CRLF; the added CRLF ends the head, and the body
// follows raw.
std::string post_fast(std::string_view fields, std::string_view body = {}) {
  return "POST /fast HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(fields) + "\r\n" +
         std::string(body);
}

// Beyond what the listener buffers of one line or section.
const std::string flood(200 * 1024, 'e');

TEST_P(ExactAnswer, IsAnsweredWithItsStatus) {
  auto answer = ask(proxy_->port(), GetParam().request);
  EXPECT_EQ(answer.status, GetParam().status) << answer.body;
  expect_others_served();
}

// head_of_64_kib is accepted with a 60 KiB cookie, and head_over_64_kib is refused with 431 at 66
// KiB, so the head limit lies between the two. The last case shows that a well-formed extension
// and trailer still pass.
INSTANTIATE_TEST_SUITE_P(
    Listener, ExactAnswer,
    ::testing::Values(
        Exact{"coding_after_chunked",
              post_fast("Transfer-Encoding: chunked, identity\r\n", "0\r\n\r\n"), 400},
        Exact{"chunked_twice", post_fast("Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n"),
              400},
        Exact{"not_quite_chunked", post_fast("Transfer-Encoding: xchunked\r\n", "0\r\n\r\n"), 400},
        Exact{"identity_with_length",
              post_fast("Transfer-Encoding: identity\r\nContent-Length: 3\r\n", "abc"), 400},
        Exact{"folded_coding", post_fast("Transfer-Encoding:\r\n chunked\r\n", "0\r\n\r\n"), 400},
        Exact{"folded_other_field", post_fast("X-A: a\r\n\tb\r\nContent-Length: 0\r\n"), 400},
        Exact{"coding_from_http10",
              "POST /fast HTTP/1.0\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        Exact{"two_hosts", "GET /fast HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        Exact{"endless_chunk_extension",
              post_fast("Transfer-Encoding: chunked\r\n", "1;x=" + flood + "\r\na\r\n0\r\n\r\n"),
              400},
        Exact{"endless_trailers",
              post_fast("Transfer-Encoding: chunked\r\n",
                        "1\r\na\r\n0\r\nX-T: " + flood + "\r\n\r\n"),
              400},
        Exact{"large_cookie_jar",
              get_request("/module/failKey", "Cookie: c=" + std::string(9000, 'c') + "\r\n"), 200},
        Exact{"head_of_64_kib",
              get_request("/module/failKey", "Cookie: c=" + std::string(60 * 1024, 'c') + "\r\n"),
              200},
        Exact{"head_over_64_kib",
              get_request("/module/failKey", "Cookie: c=" + std::string(66 * 1024, 'c') + "\r\n"),
              431},
        Exact{"chunked_body_with_extension_and_trailer",
              chunked_form("1;x=y\r\na\r\n0\r\nX-T: t\r\n\r\n"), 200}),
    quav::test::row_name);

// A client that sends a request head a byte at a time and never ends it.
net::awaitable<void> drip_head(std::uint16_t port, std::atomic<bool>& stop) {
  // Each error is returned as a tuple and not thrown, so a refused connect or a closed socket only
  // ends this coroutine.
  tcp::socket socket(co_await net::this_coro::executor);
  auto [ec] = co_await socket.async_connect(
      tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), quav::use_tuple);
  if (ec)
    co_return;
  std::string head = "GET /fast HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Drip: ";
  co_await net::async_write(socket, net::buffer(head), quav::use_tuple);
  net::steady_timer timer(socket.get_executor());
  // One byte every 50 ms, and never the blank line. The head stays open until `stop` is seen at
  // the next tick or a write fails because the proxy closed the connection.
  while (!stop) {
    timer.expires_after(50ms);
    co_await timer.async_wait(quav::use_tuple);
    auto [write_ec, n] = co_await net::async_write(socket, net::buffer("a", 1), quav::use_tuple);
    if (write_ec)
      co_return;
  }
}

TEST_F(Listener, PartialHeadsHoldNothingThatOthersNeed) {
  std::atomic<bool> stop = false;
  net::io_context io;
  // A hundred drippers run on their own thread, so they hold connections open while the main
  // thread keeps making ordinary requests.
  for (int i = 0; i < 100; ++i)
    net::co_spawn(io, drip_head(proxy_->port(), stop), net::detached);
  std::thread drippers([&io] { io.run(); });

  // Longer than one request time-out: anything a partial head held would show as a 408 here.
  for (auto until = std::chrono::steady_clock::now() + 3s;
       std::chrono::steady_clock::now() < until;) {
    expect_others_served();
    EXPECT_EQ(ask(proxy_->port(), get_request("/openpopup/view.do")).status, 200);
    EXPECT_EQ(ask(proxy_->port(), get_request("/module/login")).status, 200);
  }
  // join returns once io.run has no work left, which happens after every dripper sees `stop` or
  // has already ended.
  stop = true;
  drippers.join();
}

} // namespace
} // namespace quav::soak
