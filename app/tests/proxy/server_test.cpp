// The proxy server end to end: routes, gate, header rules and signal messages over real sockets.

#include "server_fixture.hpp"

#include <boost/beast/http/field.hpp>

#include <thread>

namespace {

using namespace quav::test;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

// Beast compares names without regard to case, so this counts every spelling of the header.
std::size_t count(const http::fields& fields, std::string_view name) {
  auto [first, last] = fields.equal_range(name);
  return static_cast<std::size_t>(std::distance(first, last));
}

class ProxyRoutes : public ProxyServerTest {
protected:
  void SetUp() override { start(); }
};

// PUT on the popup route gets 401, not 405, so the gate answers before any method check.
TEST_F(ProxyRoutes, GateAnswers401BeforeLoginWithoutTouchingTheUpstream) {
  for (auto [method, target] : {std::pair{http::verb::get, "/api/x"}, {http::verb::get, "/x"},
                                {http::verb::get, "/openpopup/x"}, {http::verb::put, "/openpopup/x"}}) {
    auto answer = ask(port_, Ask(target, method));
    EXPECT_EQ(answer.status, 401u) << target;
    EXPECT_EQ(answer.body, "");
  }
  EXPECT_EQ(get("/").status, 404u);
  // The upstream never saw a connection, so refused requests are answered by the proxy alone.
  EXPECT_EQ(upstream_.connections_accepted(), 0u);
  EXPECT_EQ(next_message(50ms), std::nullopt);
}

TEST_F(ProxyRoutes, LoginOpensTheGateAndKeyGoesOnlyUnderApi) {
  auto login = get("/module/login?ci=1&ci=2");
  EXPECT_EQ(login.status, 200u);
  EXPECT_EQ(login.body, "Login Success!");
  EXPECT_EQ(login.headers.count(http::field::content_type), 0u);
  EXPECT_EQ(next_message(), "login-success");

  // The client's "other" key is replaced by "key-1", leaving a single value upstream.
  auto answer = ask(port_, Ask("/api/users?id=7").header("X-MKEY", "other"));
  EXPECT_EQ(answer.status, 200u);
  for (const char* target : {"/api", "/api/", "/x"})
    EXPECT_EQ(get(target).status, 200u) << target;
  ask(port_, Ask("/y").header("x-mKey", "mine"));

  // The order is: API request, the three loop targets, then "/y". Only the first gets the proxy's
  // key, and all five have Host set to the upstream.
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

TEST_F(ProxyRoutes, RedirectsAndCookiesAreRewrittenForTheLocalClient) {
  log_in();
  auto remote = upstream_.authority();
  auto local = "127.0.0.1:" + std::to_string(port_);
  set_reply([&](const ReceivedRequest& request) {
    Reply reply;
    // The status comes from the path: "/399" answers 399.
    reply.status = static_cast<unsigned>(std::stoi(std::string(request.head.target().substr(1))));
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
    // Location is rewritten from remote to local only for 3xx, covering both occurrences.
    auto host = redirect ? local : remote;
    EXPECT_EQ(answer.headers[http::field::location], "https://" + host + "/p?next=" + host + "/q")
        << status;
    std::vector<std::string> cookies;
    auto [first, last] = answer.headers.equal_range(http::field::set_cookie);
    for (auto it = first; it != last; ++it)
      cookies.emplace_back(it->value());
    // Cookies are rewritten whatever the status: "; Secure" is dropped and SameSite=None becomes
    // Lax.
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1; Path=/", "b=2; SameSite=Lax", "c=3"}));
  }
}

TEST_F(ProxyRoutes, PopupRequestsBecomeMessagesByteForByte) {
  log_in();
  // With the default host off, the Host given here is the only one, and it appears verbatim in the
  // message.
  auto popup = Ask("/openpopup/view.do?id=%41").header("Host", "localhost:26104").without_host();
  auto answer = ask(port_, popup);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, "{success: true}");
  EXPECT_EQ(answer.headers.count(http::field::content_type), 0u);
  EXPECT_EQ(next_message(),
            "popup-open $|$method:GET$|$uri:/openpopup/view.do?id=%41$|$host:localhost:26104$|$body:");

  popup.method = http::verb::head;
  EXPECT_EQ(ask(port_, popup).status, 200u);
  EXPECT_EQ(next_message(),
            "popup-open $|$method:HEAD$|$uri:/openpopup/view.do?id=%41$|$host:localhost:26104$|$body:");

  popup.method = http::verb::post;
  popup.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
  // Key "a" keeps its last value, "+" becomes a space, and the decoded quote and backslash are
  // escaped in the JSON.
  popup.body = "a=1&b=x+y&a=2&q=%22%5C";
  EXPECT_EQ(ask(port_, popup).body, "{success: true}");
  EXPECT_EQ(next_message(), "popup-open $|$method:POST$|$uri:/openpopup/view.do?id=%41$|$host:"
                            "localhost:26104$|$body:{\"a\": \"2\", \"b\": \"x y\", \"q\": \"\\\"\\\\\"}");

  popup.body = "";
  ask(port_, popup);
  EXPECT_EQ(next_message(), "popup-open $|$method:POST$|$uri:/openpopup/view.do?id=%41$|$host:"
                            "localhost:26104$|$body:{}");

  // Index 1 is the Content-Type added above. A non-form media type is refused with 415.
  popup.headers[1].second = "application/json";
  popup.body = "{}";
  auto refused = ask(port_, popup);
  EXPECT_EQ(refused.status, 415u);
  EXPECT_EQ(refused.body,
            "Form requests must have `Content-Type: application/x-www-form-urlencoded`");
  EXPECT_EQ(refused.headers[http::field::content_type], "text/plain; charset=utf-8");

  auto put = ask(port_, Ask("/openpopup/x", http::verb::put));
  EXPECT_EQ(put.status, 405u);
  EXPECT_EQ(put.headers[http::field::allow], "GET,HEAD,POST");
  // The 415 and the 405 left no page message.
  EXPECT_EQ(next_message(50ms), std::nullopt);
}

// The message text joins the fields unescaped; the request it carries keeps each field whole,
// whatever a target or a form value holds.
TEST_F(ProxyRoutes, PopupRequestKeepsFieldsThatHoldTheSeparator) {
  log_in();
  // The separators in the target would forge fields if the text were split, but the structured
  // popup keeps the target whole.
  const std::string target = "/openpopup/a$|$host:localhost:1$|$method:POST$|$body:{}";
  auto popup = Ask(target).header("Host", "localhost:26104").without_host();
  ASSERT_EQ(ask(port_, popup).status, 200u);
  auto message = next_page_message();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text,
            "popup-open $|$method:GET$|$uri:" + target + "$|$host:localhost:26104$|$body:");
  EXPECT_EQ(message->popup, (quav::proxy::PopupRequest{"GET", target, "localhost:26104", ""}));

  popup.method = http::verb::post;
  popup.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  // The decoded value holds separators, and it stays a single JSON value.
  popup.body = "v=x%24%7C%24host%3Alocalhost%3A1%24%7C%24method%3AGET";
  ASSERT_EQ(ask(port_, popup).status, 200u);
  message = next_page_message();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->popup,
            (quav::proxy::PopupRequest{"POST", target, "localhost:26104",
                                       R"({"v": "x$|$host:localhost:1$|$method:GET"})"}));
}

TEST_F(ProxyRoutes, SignalsStillAnswerOnceTheRelayHasEnded) {
  // With receiver_ reset first, every request below runs without the receiving end of the page
  // messages.
  receiver_.reset();
  testing::internal::CaptureStdout();
  auto login = ask(port_, Ask("/module/login", http::verb::post).with_body("x"));
  auto fail = get("/module/failKey");
  auto popup = get("/openpopup/p");
  auto printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(login.body, "Login Success!");
  EXPECT_EQ(fail.body, "Module Key Fail");
  EXPECT_EQ(popup.body, "{success: true}");
  // One line per request, in request order, while each route still answers its usual body.
  EXPECT_EQ(printed,
            "Error sending login-success message\nModule Key Fail\nError open popup message\n");
}

TEST_F(ProxyRoutes, ServesHttp10) {
  log_in();
  set_reply([](const ReceivedRequest&) { Reply reply;
    reply.body = "old";
    return reply; });
  auto answer =
      ask_raw(port_, "GET /x HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, "old");
  EXPECT_EQ(upstream_.requests().at(0).head.version(), 10u);
}

} // namespace
