// The remote-server probe against real loopback servers: which answers count as alive, when it
// retries, how it follows redirects, and that it honours the trust store and proxy settings.

#include "shell/probe.hpp"

#include "support/async_runner.hpp"
#include "support/test_certificates.hpp"
#include "support/upstream_server.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

namespace {

using namespace std::chrono_literals;
using quav::shell::probe_remote_server;
using quav::shell::ProbeOutcome;
using quav::shell::ProbeSettings;
using quav::test::AsyncRunner;
using quav::test::ReceivedRequest;
using quav::test::Reply;
using quav::test::UpstreamServer;
namespace http = boost::beast::http;

// With 3 attempts, a failing case makes at most three tries, separated by two 20 ms pauses.
const ProbeSettings quick{.attempts = 3, .request_timeout = 400ms, .pause = 20ms};

// Clears the proxy and trust-store variables for the test and restores none of them: each
// test runs in a process of its own.
class ProbeTest : public testing::Test {
protected:
  // Without this, proxy or trust-store variables set in the caller's environment would steer the
  // probe.
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTPS_PROXY",
                             "ALL_PROXY", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"})
      unsetenv(name);
  }

  // Runs the probe coroutine to completion and returns its outcome.
  ProbeOutcome probe(const std::string& base_url, ProbeSettings settings = quick) {
    return runner_.run(probe_remote_server(base_url, settings));
  }

  AsyncRunner runner_;
};

Reply answer(unsigned status, std::vector<std::pair<std::string, std::string>> headers = {}) {
  Reply reply;
  reply.status = status;
  reply.headers = std::move(headers);
  return reply;
}

// Holds back the response head for delay, to test the per-request timeout.
Reply late_answer(std::chrono::milliseconds delay) {
  Reply reply = answer(200);
  reply.head_delay = delay;
  return reply;
}

Reply redirect(unsigned status, std::string location) {
  return answer(status, {{"Location", std::move(location)}});
}

// The redirect hop number of a target "/rN"; 0 for "/".
int hop(const ReceivedRequest& request) {
  // "/r7" gives substr(2) == "7", which is hop 7.
  const std::string target(request.head.target());
  return target == "/" ? 0 : std::stoi(target.substr(2));
}

struct ServerCase {
  const char* name;
  quav::test::Script script;
  ProbeOutcome expected;
  std::size_t requests; // read by the server over the whole probe
  // Long enough for a chain of hops on a slow (sanitizer) build.
  std::chrono::milliseconds request_timeout = quick.request_timeout;
};

// Names the case in test listings.
void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

// Statuses below 500 count as alive after one request. 500 and 503 end the probe with no retry. A
// 302 without Location is not followed, and neither is a 300 or 304 with one. An unanswered
// request or a late head uses up every attempt.
const ServerCase server_cases[] = {
    {"ok", [](auto&) { return answer(200); }, ProbeOutcome::alive, 1},
    {"no_content", [](auto&) { return answer(204); }, ProbeOutcome::alive, 1},
    {"unauthorized", [](auto&) { return answer(401); }, ProbeOutcome::alive, 1},
    {"not_found", [](auto&) { return answer(404); }, ProbeOutcome::alive, 1},
    {"status_499", [](auto&) { return answer(499); }, ProbeOutcome::alive, 1},
    {"server_error_ends_at_once", [](auto&) { return answer(500); }, ProbeOutcome::response_error,
     1},
    {"unavailable", [](auto&) { return answer(503); }, ProbeOutcome::response_error, 1},
    {"redirect_without_location", [](auto&) { return answer(302); }, ProbeOutcome::response_error,
     1},
    {"not_modified_is_not_followed", [](auto&) { return redirect(304, "/a"); },
     ProbeOutcome::response_error, 1},
    {"multiple_choices_is_not_followed", [](auto&) { return redirect(300, "/a"); },
     ProbeOutcome::response_error, 1},
    {"redirects_judged_by_final_status",
     [](const ReceivedRequest& request) {
       const std::string target(request.head.target());
       if (target == "/")
         return redirect(302, "/a");
       if (target == "/a")
         return redirect(307, "http://" + std::string(request.head[http::field::host]) + "/b");
       if (target == "/b")
         return redirect(308, "c");
       return answer(404);
     },
     ProbeOutcome::alive, 4},
    {"redirect_to_server_error",
     [](const ReceivedRequest& request) {
       return request.head.target() == "/" ? redirect(301, "/x") : answer(500);
     },
     ProbeOutcome::response_error, 2},
    {"ten_redirects_are_followed",
     [](const ReceivedRequest& request) {
       const int n = hop(request);
       // "/" leads through "/r1" to "/r10", which answers 200: eleven requests, ten of them
       // redirects.
       return n < 10 ? redirect(303, "/r" + std::to_string(n + 1)) : answer(200);
     },
     ProbeOutcome::alive, 11, 5000ms},
    {"eleventh_redirect_fails_the_attempt",
     [](const ReceivedRequest& request) {
       // Each attempt starts again from "/" and follows ten hops. The redirect to "/r11" fails
       // that attempt, so 3 attempts make 33 requests.
       return redirect(302, "/r" + std::to_string(hop(request) + 1));
     },
     ProbeOutcome::max_retry, 3 * 11, 5000ms},
    {"closed_without_answer",
     [](auto&) {
       Reply reply;
       reply.action = Reply::Action::close;
       return reply;
     },
     ProbeOutcome::max_retry, 3},
    {"head_after_the_time_out", [](auto&) { return late_answer(1500ms); }, ProbeOutcome::max_retry,
     3},
    {"head_within_the_time_out", [](auto&) { return late_answer(100ms); }, ProbeOutcome::alive, 1},
    {"body_is_never_awaited",
     [](auto&) {
       // A 1 MiB body that pauses after 0 bytes. The probe ends on the head alone, or it would
       // time out.
       Reply reply = answer(200);
       reply.pattern_body_size = 1 << 20;
       reply.pause_body_after = 0;
       return reply;
     },
     ProbeOutcome::alive, 1},
};

class ProbeServerTest : public ProbeTest, public testing::WithParamInterface<ServerCase> {};

TEST_P(ProbeServerTest, OutcomeAndRequests) {
  const ServerCase& c = GetParam();
  UpstreamServer server(c.script);
  ProbeSettings settings = quick;
  // Redirect chains get a longer per-request timeout than the quick default.
  settings.request_timeout = c.request_timeout;
  EXPECT_EQ(probe("http://" + server.authority(), settings), c.expected);
  const auto requests = server.requests();
  EXPECT_EQ(requests.size(), c.requests);
  // The probe sends only GET requests, each without a body.
  for (const auto& request : requests) {
    EXPECT_EQ(request.head.method(), http::verb::get);
    EXPECT_EQ(request.body_size, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, ProbeServerTest, testing::ValuesIn(server_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Picks a port the system reported free a moment ago. Connecting to it is normally refused.
std::uint16_t unused_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST_F(ProbeTest, RefusedConnectionsRetryWithPausesUntilTheLastAttempt) {
  const auto started = std::chrono::steady_clock::now();
  // With 4 attempts there are three pauses of 100 ms, after every attempt but the last.
  EXPECT_EQ(probe("http://127.0.0.1:" + std::to_string(unused_port()),
                  {.attempts = 4, .request_timeout = 400ms, .pause = 100ms}),
            ProbeOutcome::max_retry);
  // Three pauses: after every attempt but the last.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

TEST_F(ProbeTest, UnparsableBaseUrlFailsEveryAttempt) {
  // A URL that cannot be parsed fails each attempt rather than ending the probe, so the outcome is
  // max_retry.
  EXPECT_EQ(probe("http://bad host"), ProbeOutcome::max_retry);
}

// The trusted server answers 404, which is alive, once SSL_CERT_FILE names the test CA. The rogue
// server is refused by the handshake and never reads a request.
TEST_F(ProbeTest, HttpsTrustsTheStoreNamedBySslCertFile) {
  const quav::test::TestCertificates certificates;
  UpstreamServer trusted([](auto&) { return answer(404); },
                         quav::test::server_tls_context(certificates.server_cert_file(),
                                                        certificates.server_key_file()));
  UpstreamServer rogue([](auto&) { return answer(200); },
                       quav::test::server_tls_context(certificates.rogue_cert_file(),
                                                      certificates.rogue_key_file()));

  // The system store does not know the test CA.
  EXPECT_EQ(probe("https://" + trusted.authority()), ProbeOutcome::max_retry);

  setenv("SSL_CERT_FILE", certificates.ca_file().c_str(), 1);
  EXPECT_EQ(probe("https://" + trusted.authority()), ProbeOutcome::alive);
  EXPECT_EQ(probe("https://" + rogue.authority()), ProbeOutcome::max_retry);
  EXPECT_EQ(rogue.requests().size(), 0u);
}

TEST_F(ProbeTest, ProxyVariablesRouteTheRequest) {
  UpstreamServer proxy([](auto&) { return answer(204); });
  // Nothing listens at the target. Reaching alive therefore shows that the proxy answered.
  const std::string target = "http://127.0.0.1:" + std::to_string(unused_port());

  setenv("http_proxy", ("http://" + proxy.authority()).c_str(), 1);
  EXPECT_EQ(probe(target), ProbeOutcome::alive);
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A proxied request uses the absolute URL as its target, with "/" added for the empty path.
  EXPECT_EQ(proxy.requests()[0].head.target(), target + "/");

  // Once the host is listed in no_proxy, the probe connects directly, is refused, and leaves the
  // proxy's request count at one.
  setenv("no_proxy", "127.0.0.1", 1);
  EXPECT_EQ(probe(target), ProbeOutcome::max_retry);
  EXPECT_EQ(proxy.requests().size(), 1u);
}

} // namespace
