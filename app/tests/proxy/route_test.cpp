// The proxy's routes end to end over real sockets: gate, login, signals and popup messages, each
// over HTTP/1.1 and over HTTP/2 without TLS (h2c) on the same port; forwarding, which only
// HTTP/1.1 requests take, with its header rules.

#include "http2_test_client.hpp"
#include "server_fixture.hpp"

#include <boost/beast/http/field.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace {

using namespace quav::test;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using quav::http::test::H2TestClient;

// Counts the header fields with this name, which `operator[]` cannot do because it yields only the
// first value. Beast compares field names without regard to case, so "x-mkey" also counts "X-MKEY"
// and "x-mKey". The tests use it to check that a header appears exactly once, or not at all.
std::size_t count(const http::fields& fields, std::string_view name) {
  auto [first, last] = fields.equal_range(name);
  return static_cast<std::size_t>(std::distance(first, last));
}

// This is the parameter of ProxyRoutes, so each test in that suite runs once over HTTP/1.1 and
// once over h2c against a fresh proxy.
enum class Protocol { http1, h2c };

// Googletest finds this overload by argument-dependent lookup, because it shares the anonymous
// namespace with Protocol. It then prints a failing parameter by name instead of as raw bytes.
void PrintTo(Protocol protocol, std::ostream* os) {
  *os << (protocol == Protocol::http1 ? "http1" : "h2c");
}

// The fixture sends every request through `send`, so one test body checks both protocols. Tests
// that need the fixture's HTTP/1.1 helpers, such as `get` or `log_in`, belong in the suites
// further down.
class ProxyRoutes : public ProxyServerTest, public testing::WithParamInterface<Protocol> {
protected:
  // Starts the proxy with the fixture defaults: a five-second request time-out and the
  // page-message relay on.
  void SetUp() override { start(); }

  // One request over a connection of its own, in the suite's protocol. Over HTTP/2 the Host
  // header becomes the ":authority" pseudo-header.
  Answer send(const Ask& request) {
    // Over HTTP/1.1 the request goes unchanged to the fixture's blocking client, which also
    // supplies the Host header when `with_host` is set.
    if (GetParam() == Protocol::http1)
      return ask(port_, request);
    // HTTP/2 field names must be lower case, so each name is folded. For example, "Host:
    // localhost:26104" becomes ":authority: localhost:26104" and "Content-Type" becomes
    // "content-type".
    quav::http::test::Fields fields;
    for (const auto& [name, value] : request.headers) {
      auto lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      fields.emplace_back(lower == "host" ? ":authority" : lower, value);
    }
    // This mirrors the Host header that the HTTP/1.1 client adds by default. A test that sets its
    // own Host calls `without_host()`, so its value is the only authority sent.
    if (request.with_host)
      fields.emplace_back(":authority", "127.0.0.1:" + std::to_string(port_));
    // Each call opens its own connection, so no stream state or connection settings carry over
    // from one send to the next.
    H2TestClient client(port_);
    // With a body, the headers leave the stream open and `send_body` ends it. Without one, the
    // headers alone end the request. The stalled-form test below opens a stream this way and never
    // ends it.
    const bool has_body = !request.body.empty();
    const auto id = client.request(std::string(http::to_string(request.method)), request.target,
                                   fields, has_body);
    if (has_body)
      client.send_body(id, request.body, true);
    // `finish` waits until the stream has its whole answer. Copying the status, headers and body
    // into an Answer gives the h2c run the same result type as the HTTP/1.1 client, so the
    // assertions are shared.
    const auto& exchange = client.finish(id);
    Answer answer;
    answer.status = static_cast<unsigned>(exchange.status);
    for (const auto& [name, value] : exchange.headers)
      answer.headers.insert(name, value);
    answer.body = exchange.body;
    return answer;
  }

  Answer send_get(const std::string& target) { return send(Ask(target)); }

  // This logs in over the suite's own protocol rather than through the fixture's HTTP/1.1
  // `log_in`. Over h2c, the login route is then exercised on HTTP/2 as well.
  void log_in_over_the_protocol() {
    ASSERT_EQ(send_get("/module/login").status, 200u);
    ASSERT_EQ(next_message(), "login-success");
  }
};

// The name generator makes the suite's tests end in "/http1" and "/h2c" instead of a parameter
// index.
INSTANTIATE_TEST_SUITE_P(Protocols, ProxyRoutes, testing::Values(Protocol::http1, Protocol::h2c),
                         [](const auto& info) {
                           return info.param == Protocol::http1 ? "http1" : "h2c";
                         });

// Before login, every gated target answers 401 with an empty body. This includes PUT on the popup
// route, which shows that the gate answers before the method check that would otherwise give 405.
TEST_P(ProxyRoutes, GateAnswers401BeforeLoginWithoutTouchingTheUpstream) {
  for (auto [method, target] : {std::pair{http::verb::get, "/api/x"},
                                {http::verb::get, "/x"},
                                {http::verb::get, "/openpopup/x"},
                                {http::verb::put, "/openpopup/x"}}) {
    auto answer = send(Ask(target, method));
    EXPECT_EQ(answer.status, 401u) << target;
    EXPECT_EQ(answer.body, "");
  }
  // "/" matches no route, even the root catch-all, so it answers 404 rather than 401.
  auto not_found = send_get("/");
  EXPECT_EQ(not_found.status, 404u);
  EXPECT_EQ(not_found.body, "");
  // No accepted connection shows that the gate answers on its own and never opens a connection to
  // the upstream.
  EXPECT_EQ(upstream_.connections_accepted(), 0u);
  // A short wait is enough here, because no message is expected at all.
  EXPECT_EQ(next_message(50ms), std::nullopt);
}

TEST_P(ProxyRoutes, LoginAnswersAndTellsThePage) {
  // The repeated query parameters make no difference: the route answers the same for any query.
  auto login = send_get("/module/login?ci=1&ci=2");
  EXPECT_EQ(login.status, 200u);
  EXPECT_EQ(login.body, "Login Success!");
  EXPECT_EQ(login.headers.count(http::field::content_type), 0u);
  EXPECT_EQ(next_message(), "login-success");
  // Login opens the gate, but "/" still matches no route, so it stays 404 rather than being
  // forwarded.
  EXPECT_EQ(send_get("/").status, 404u);
}

// The forwarder speaks HTTP/1.1 to the upstream and passes requests on in their own version, so
// HTTP/2 streams that would be forwarded are answered 500 by the proxy itself.
TEST_P(ProxyRoutes, ForwardedRequestsKeepTheirVersion) {
  log_in_over_the_protocol();
  set_reply([](const ReceivedRequest&) {
    Reply reply;
    reply.body = "upstream";
    return reply;
  });
  // One target falls under the API prefix and one does not. Both take the forwarding route once
  // logged in, so both show the version rule.
  for (const auto* target : {"/api/x", "/page.do"}) {
    SCOPED_TRACE(target);
    const auto forwarded = send_get(target);
    if (GetParam() == Protocol::http1) {
      EXPECT_EQ(forwarded.status, 200u);
      EXPECT_EQ(forwarded.body, "upstream");
    } else {
      EXPECT_EQ(forwarded.status, 500u);
      EXPECT_EQ(forwarded.body, "");
    }
  }
}

TEST_P(ProxyRoutes, PopupRequestsBecomeMessagesByteForByte) {
  log_in_over_the_protocol();
  // The test gives Host itself and turns off the default one, so the authority the proxy sees, and
  // the message's host field, is exactly "localhost:26104". The "%41" in the target is passed on
  // still percent-encoded.
  auto popup = Ask("/openpopup/view.do?id=%41").header("Host", "localhost:26104").without_host();
  auto answer = send(popup);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, "{success: true}");
  EXPECT_EQ(answer.headers.count(http::field::content_type), 0u);
  EXPECT_EQ(
      next_message(),
      "popup-open $|$method:GET$|$uri:/openpopup/view.do?id=%41$|$host:localhost:26104$|$body:");

  // HEAD takes the same route as GET. The message reports HEAD as the method.
  popup.method = http::verb::head;
  EXPECT_EQ(send(popup).status, 200u);
  EXPECT_EQ(
      next_message(),
      "popup-open $|$method:HEAD$|$uri:/openpopup/view.do?id=%41$|$host:localhost:26104$|$body:");

  // The charset parameter after the media type is still accepted. In the body, the repeated key
  // "a" keeps its last value "2", "+" becomes a space, and "%22%5C" decodes to a quote and a
  // backslash, which the JSON then escapes.
  popup.method = http::verb::post;
  popup.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
  popup.body = "a=1&b=x+y&a=2&q=%22%5C";
  EXPECT_EQ(send(popup).body, "{success: true}");
  EXPECT_EQ(next_message(),
            "popup-open $|$method:POST$|$uri:/openpopup/view.do?id=%41$|$host:"
            "localhost:26104$|$body:{\"a\": \"2\", \"b\": \"x y\", \"q\": \"\\\"\\\\\"}");

  // An empty form body becomes the empty JSON object "{}".
  popup.body = "";
  send(popup);
  EXPECT_EQ(next_message(), "popup-open $|$method:POST$|$uri:/openpopup/view.do?id=%41$|$host:"
                            "localhost:26104$|$body:{}");

  // `headers[1]` is the Content-Type added above, since index 0 holds the Host header set by
  // `.header`. Any other media type is refused with a plain-text 415.
  popup.headers[1].second = "application/json";
  popup.body = "{}";
  auto refused = send(popup);
  EXPECT_EQ(refused.status, 415u);
  EXPECT_EQ(refused.body,
            "Form requests must have `Content-Type: application/x-www-form-urlencoded`");
  EXPECT_EQ(refused.headers[http::field::content_type], "text/plain; charset=utf-8");

  // PUT matches the popup route, which offers only GET, HEAD and POST. `count` checks that Allow
  // is sent once and not repeated.
  auto put = send(Ask("/openpopup/x", http::verb::put));
  EXPECT_EQ(put.status, 405u);
  EXPECT_EQ(count(put.headers, "allow"), 1u);
  EXPECT_EQ(put.headers[http::field::allow], "GET,HEAD,POST");
  // Neither the 415 nor the 405 produced a page message.
  EXPECT_EQ(next_message(50ms), std::nullopt);
}

// The message text joins the fields unescaped; the request it carries keeps each field whole,
// whatever a target or a form value holds.
TEST_P(ProxyRoutes, PopupRequestKeepsFieldsThatHoldTheSeparator) {
  log_in_over_the_protocol();
  // The target holds "$|$" segments that would read as extra fields if the message text were split
  // on the separator.
  const std::string target = "/openpopup/a$|$host:localhost:1$|$method:POST$|$body:{}";
  auto popup = Ask(target).header("Host", "localhost:26104").without_host();
  ASSERT_EQ(send(popup).status, 200u);
  auto message = next_page_message();
  ASSERT_TRUE(message);
  // The text carries the target as it is, with its separators. The structured popup below is the
  // part that keeps each field whole.
  EXPECT_EQ(message->text,
            "popup-open $|$method:GET$|$uri:" + target + "$|$host:localhost:26104$|$body:");
  EXPECT_EQ(message->popup, (quav::proxy::PopupRequest{"GET", target, "localhost:26104", ""}));

  popup.method = http::verb::post;
  popup.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  // The value percent-encodes "$|$host:localhost:1$|$method:GET", and it comes out decoded inside
  // the JSON body without splitting any field.
  popup.body = "v=x%24%7C%24host%3Alocalhost%3A1%24%7C%24method%3AGET";
  ASSERT_EQ(send(popup).status, 200u);
  message = next_page_message();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->popup,
            (quav::proxy::PopupRequest{"POST", target, "localhost:26104",
                                       R"({"v": "x$|$host:localhost:1$|$method:GET"})"}));
}

TEST_P(ProxyRoutes, SignalsStillAnswerOnceTheRelayHasEnded) {
  // `start` replaces the proxy made in SetUp with one whose relay is off. `port_` then points at
  // the new one.
  start(5s, false);
  testing::internal::CaptureStdout();
  // A POST with a body logs in just as the GET does.
  auto login = send(Ask("/module/login", http::verb::post).with_body("x"));
  auto fail = send_get("/module/failKey");
  auto popup = send_get("/openpopup/p");
  auto printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(login.body, "Login Success!");
  EXPECT_EQ(fail.body, "Module Key Fail");
  EXPECT_EQ(popup.body, "{success: true}");
  // Each route still answers its usual body, and stdout gets one line per request in request
  // order. "Module Key Fail" is printed as the fail-key route's own line.
  EXPECT_EQ(printed,
            "Error sending login-success message\nModule Key Fail\nError open popup message\n");
}

// Forwarding, which HTTP/1.1 requests take.
class ForwardedRoutes : public ProxyServerTest {
protected:
  // The fixture logs in over HTTP/1.1, so each test starts past the gate.
  void SetUp() override {
    start();
    log_in();
  }
};

TEST_F(ForwardedRoutes, KeyGoesOnlyUnderApi) {
  // The client's own "other" key is replaced, not joined, by the proxy's "key-1": the upstream
  // sees exactly one value.
  auto answer = ask(port_, Ask("/api/users?id=7").header("X-MKEY", "other"));
  EXPECT_EQ(answer.status, 200u);
  // "/api" and "/api/" fall outside the API wildcard and reach the root route, so they are
  // forwarded without a key.
  for (const char* target : {"/api", "/api/", "/x"})
    EXPECT_EQ(get(target).status, 200u) << target;
  // Outside the API prefix, a key the client sends passes through untouched, whatever the case of
  // its name.
  ask(port_, Ask("/y").header("x-mKey", "mine"));

  // There are five requests in order: index 0 is the API request, 1 to 3 are the loop targets, and
  // 4 is "/y". Every one had its Host set to the upstream authority.
  auto seen = upstream_.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].head.target(), "/api/users?id=7");
  EXPECT_EQ(count(seen[0].head, "x-mkey"), 1u);
  EXPECT_EQ(seen[0].head["x-mkey"], "key-1");
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(seen[i].head[http::field::host], upstream_.authority());
  for (int i = 1; i < 4; ++i)
    EXPECT_EQ(count(seen[i].head, "x-mkey"), 0u) << seen[i].head.target();
  EXPECT_EQ(seen[4].head["x-mkey"], "mine");
  EXPECT_EQ(get("/").status, 404u);
}

TEST_F(ForwardedRoutes, RedirectsAndCookiesAreRewrittenForTheLocalClient) {
  auto remote = upstream_.authority();
  auto local = "127.0.0.1:" + std::to_string(port_);
  set_reply([&](const ReceivedRequest& request) {
    Reply reply;
    // The upstream answers with the status that the path names: "/302" gives 302.
    reply.status = static_cast<unsigned>(std::stoi(std::string(request.head.target().substr(1))));
    // The remote authority appears twice in Location, in the host and inside the query, so the
    // test checks that every occurrence is rewritten.
    reply.headers = {{"Location", "https://" + remote + "/p?next=" + remote + "/q"},
                     {"Set-Cookie", "a=1; Path=/"},
                     {"Set-Cookie", "b=2; SameSite=None; Secure"},
                     {"Set-Cookie", "c=3"}};
    return reply;
  });
  for (unsigned status : {200u, 299u, 300u, 302u, 399u, 400u}) {
    auto answer = get("/" + std::to_string(status));
    ASSERT_EQ(answer.status, status);
    bool redirect = status >= 300 && status <= 399;
    auto host = redirect ? local : remote;
    EXPECT_EQ(answer.headers[http::field::location], "https://" + host + "/p?next=" + host + "/q")
        << status;
    std::vector<std::string> cookies;
    auto [first, last] = answer.headers.equal_range(http::field::set_cookie);
    for (auto it = first; it != last; ++it)
      cookies.emplace_back(it->value());
    // Cookies are rewritten whatever the status: "; Secure" is dropped and "SameSite=None" becomes
    // "Lax". The number and order of Set-Cookie fields are kept.
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1; Path=/", "b=2; SameSite=Lax", "c=3"}));
  }
}

TEST_F(ForwardedRoutes, ServesHttp10) {
  set_reply([](const ReceivedRequest&) {
    Reply reply;
    reply.body = "old";
    return reply;
  });
  // The raw request line is sent as written, because the fixture's `ask` builds HTTP/1.1 requests.
  auto answer = ask_raw(port_, "GET /x HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, "old");
  // Beast encodes HTTP/1.0 as 10. The upstream gets the request in the client's version, not
  // upgraded to 1.1.
  EXPECT_EQ(upstream_.requests().at(0).head.version(), 10u);
}

// What only HTTP/2 has: streams in flight together on one connection, and a stream that the
// proxy ends while its request is still open.
class StreamRoutes : public ProxyServerTest {
protected:
  // A three-second request time-out keeps the stalled-form test short.
  void SetUp() override { start(3s); }
};

// All seven streams are opened on one connection before any is finished. No login happens, so the
// popup stream gets 401 while the fail-key route, which is not gated, answers 200.
TEST_F(StreamRoutes, StreamsInFlightTogetherAreEachAnswered) {
  H2TestClient client(port_);
  std::vector<std::int32_t> fail_keys;
  for (int i = 0; i < 5; ++i)
    fail_keys.push_back(client.request("POST", "/module/failKey"));
  const auto not_found = client.request("GET", "/");
  const auto gated = client.request("GET", "/openpopup/a");
  for (const auto id : fail_keys) {
    const auto& exchange = client.finish(id);
    EXPECT_EQ(exchange.status, 200);
    EXPECT_EQ(exchange.body, "Module Key Fail");
  }
  EXPECT_EQ(client.finish(not_found).status, 404);
  EXPECT_EQ(client.finish(gated).status, 401);
  // Each fail-key request sends its own "key-fail" message, so five arrive.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(next_message(), "key-fail");
}

TEST_F(StreamRoutes, AFormThatNeverEndsIsAnswered408AndItsStreamClosed) {
  H2TestClient client(port_);
  // Login runs on the same connection as the stalled stream, which puts the popup route past the
  // gate.
  client.finish(client.request("GET", "/module/login"));
  EXPECT_EQ(next_message(), "login-success");

  // A form body that never ends holds the popup route's answer past the time-out.
  const auto stalled = client.request(
      "POST", "/openpopup/form.do",
      {{":authority", "localhost"}, {"content-type", "application/x-www-form-urlencoded"}}, true);
  const auto& late = client.finish(stalled);
  EXPECT_EQ(late.status, 408);
  EXPECT_EQ(late.body, "");
  EXPECT_TRUE(late.closed) << "the rest of the request is refused, not awaited";
  // NO_ERROR means the stream was closed cleanly after the 408, not reset with an error code.
  EXPECT_EQ(late.error_code, NGHTTP2_NO_ERROR);
}

// Runs curl through the shell and returns "<http_version> <status>", such as "2 200", with the
// body discarded. `timeout 20` bounds a hung run.
std::string curl(const std::string& options) {
  const auto command =
      "timeout 20 curl -sS -o /dev/null -w '%{http_version} %{response_code}' " + options;
  FILE* pipe = ::popen(command.c_str(), "r");
  // "(no curl)" means the pipe could not be opened at all.
  if (pipe == nullptr)
    return "(no curl)";
  std::array<char, 256> buffer{};
  // A single read is enough, because the write-out text is a few bytes.
  const auto n = std::fread(buffer.data(), 1, buffer.size(), pipe);
  // Any non-zero exit gives "(curl failed)", whether from curl itself, a missing curl or
  // `timeout`, so a mismatch names the cause instead of comparing partial output.
  return ::pclose(pipe) == 0 ? std::string(buffer.data(), n) : "(curl failed)";
}

TEST_F(StreamRoutes, Http1AndHttp2ClientsShareThePort) {
  const auto base = "http://127.0.0.1:" + std::to_string(port_);
  // Prior knowledge makes curl speak HTTP/2 from the first byte, with no upgrade. The proxy tells
  // the two protocols apart on the same port.
  EXPECT_EQ(curl("--http2-prior-knowledge " + base + "/module/failKey"), "2 200");
  EXPECT_EQ(curl("--http1.1 " + base + "/"), "1.1 404");
  EXPECT_EQ(curl("--http1.1 " + base + "/module/failKey"), "1.1 200");
}

} // namespace
