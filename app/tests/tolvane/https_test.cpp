/*
 * Runs the Forwarder over HTTPS against a loopback UpstreamServer with a TLS context. The suite
 * installs a test certificate authority through SSL_CERT_FILE before any test runs and removes it
 * after all of them. start_https stands in for start and fills upstream_, builder_ and forwarder_
 * in the same order, so forward and client work unchanged. The tests check verification by address
 * and by name, refusal of an untrusted certificate, reading a large answer in pieces larger than
 * one TLS record, and that a pooled connection taken over by another loop needs nothing from the
 * loop that opened it.
 */
#include "forwarder_fixture.hpp"
#include "log_capture.hpp"
#include "support/test_certificates.hpp"

#include "support/pattern_body.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <vector>

namespace tolvane::test {
namespace {

class HttpsTest : public ForwarderFixture {
protected:
  static void SetUpTestSuite() {
    // Made once for the whole suite and freed in TearDownTestSuite; setenv's last argument of 1
    // overwrites any value already set.
    certificates_ = new quav::test::TestCertificates();
    ::setenv("SSL_CERT_FILE", certificates_->ca_file().c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("SSL_CERT_FILE");
    delete certificates_;
  }

  // An HTTPS forwarder for `host` (":port" is appended) against an upstream with the
  // given certificate.
  void start_https(
      const std::string& host, const std::string& cert, const std::string& key,
      quav::test::Script script = [](const ReceivedRequest&) { return ok("secure"); }) {
    upstream_ = std::make_unique<UpstreamServer>(std::move(script),
                                                 quav::test::server_tls_context(cert, key));
    auto built = forwarder_builder_https(host + ":" + std::to_string(upstream_->port()), {});
    ASSERT_TRUE(built) << built.error().message();
    builder_ = std::move(*built);
    forwarder_ = forwarder_build(*builder_);
  }

  static inline quav::test::TestCertificates* certificates_ = nullptr;
};

TEST_F(HttpsTest, VerifiesTheServerByItsAddressAndReusesTheConnection) {
  start_https("127.0.0.1", certificates_->server_cert_file(), certificates_->server_key_file());
  LogCapture log;
  for (int i = 0; i < 2; ++i) {
    const auto answer = forward(make_request(http::verb::get, "/api/x"));
    EXPECT_EQ(answer.response.head.result_int(), 200);
    EXPECT_EQ(answer.body, "secure");
  }
  EXPECT_EQ(upstream_->connections_accepted(), 1);
  // Host is the authority the upstream serves, address and port together.
  EXPECT_EQ(upstream_->requests()[0].head[http::field::host], upstream_->authority());
  EXPECT_TRUE(log.records().empty());
}

TEST_F(HttpsTest, VerifiesTheServerByItsName) {
  start_https("localhost", certificates_->server_cert_file(), certificates_->server_key_file());
  const auto answer = forward(make_request(http::verb::get, "/"));
  EXPECT_EQ(answer.response.head.result_int(), 200);
  EXPECT_EQ(answer.body, "secure");
}

TEST_F(HttpsTest, CertificateFromAnUntrustedAuthorityAnswers500) {
  // The rogue certificate is not signed by the installed authority, so the handshake fails before
  // any request is written and the upstream receives none.
  start_https("127.0.0.1", certificates_->rogue_cert_file(), certificates_->rogue_key_file());
  LogCapture log;
  const auto answer = forward(make_request(http::verb::get, "/"));
  EXPECT_EQ(answer.response.head.result_int(), 500);
  EXPECT_EQ(upstream_->requests().size(), 0);
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1);
  EXPECT_EQ(records[0].message.rfind("Request failed: TLS handshake failed", 0), 0)
      << records[0].message;
}

// A record carries at most 16 KiB: the records at hand are read together, so that the writer's
// pieces carry several of them.
TEST_F(HttpsTest, LargeAnswerArrivesWholeInPiecesOfSeveralRecords) {
  // 8 << 20 is 8 MiB, or 8 388 608 bytes.
  constexpr std::uint64_t size = 8 << 20;
  start_https("127.0.0.1", certificates_->server_cert_file(), certificates_->server_key_file(),
              [](const ReceivedRequest&) {
                Reply reply;
                reply.pattern_body_size = size;
                return reply;
              });
  struct Read {
    std::uint64_t size = 0;
    std::size_t largest_piece = 0;
    bool matches_pattern = true;
  };
  const auto read = runner_.run([](Forwarder forwarder) -> net::awaitable<Read> {
    auto response = co_await forwarder(make_request(http::verb::get, "/large"));
    Read read;
    // A 64 KiB buffer fits up to four 16 KiB records, so largest_piece can exceed 16 KiB only when
    // more than one record is handed over in a single read.
    std::vector<char> piece(64 * 1024);
    for (;;) {
      auto got = co_await response.body->read_some(net::buffer(piece));
      // A failed read or an empty read ends the loop; read.size then shows whether the body
      // reached its end.
      if (!got || *got == 0)
        break;
      read.matches_pattern =
          read.matches_pattern && quav::test::matches_pattern({piece.data(), *got}, read.size);
      read.size += *got;
      read.largest_piece = std::max(read.largest_piece, *got);
    }
    co_return read;
  }(forwarder_));
  EXPECT_EQ(read.size, size);
  EXPECT_TRUE(read.matches_pattern);
  EXPECT_GT(read.largest_piece, 16u * 1024);
  // The same connection then carries a second 8 MiB answer, which shows the first was read to its
  // exact end.
  EXPECT_EQ(forward(make_request(http::verb::get, "/next")).body.size(), size);
  EXPECT_EQ(upstream_->connections_accepted(), 1);
}

// A pooled connection taken by a request on another event loop moves to that loop, TLS as well
// as plain: its reads must not wait on the loop that opened it, which may be busy, and relaying
// a large answer through another thread's loop costs a thread hop per read.
class ConnectionTakeOver : public HttpsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConnectionTakeOver, NeedsNothingFromTheLoopThatOpenedIt) {
  const bool tls = GetParam();
  // The loops outlive the client: its pooled sockets belong to them.
  quav::test::AsyncRunner first_loop(1), second_loop(1);
  UpstreamServer upstream([](const ReceivedRequest&) { return ok(); },
                          tls ? quav::test::server_tls_context(certificates_->server_cert_file(),
                                                               certificates_->server_key_file())
                              : nullptr);
  const auto authority = "127.0.0.1:" + std::to_string(upstream.port());
  auto builder = tls ? forwarder_builder_https(authority, {}) : forwarder_builder_http(authority);
  ASSERT_TRUE(builder) << builder.error().message();
  auto forwarder = forwarder_build(*builder);
  EXPECT_EQ(forward_on(first_loop, forwarder, "/a").get(), "ok");

  std::promise<void> release;
  // Blocks first_loop's only thread until release is set, so anything the /b request needed from
  // that loop would stall.
  boost::asio::post(first_loop.io(), [busy = release.get_future()] { busy.wait(); });
  auto answer = forward_on(second_loop, forwarder, "/b");
  // The wait is bounded at 10 s, and release is set before the ASSERT so that a failure does not
  // leave first_loop blocked when it is destroyed.
  const bool answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(answered) << "the request waited for the loop that opened its connection";
  EXPECT_EQ(answer.get(), "ok");
  // One connection was accepted in all, so /b ran on the connection /a left in the pool.
  EXPECT_EQ(upstream.connections_accepted(), 1);
}

// Runs once over plain TCP (false) and once over TLS (true), named Plain and Tls.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, ConnectionTakeOver, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

} // namespace
} // namespace tolvane::test
