// Path matching, method dispatch and layer placement of the router, with fake services.

#include "proxy/http/responses.hpp"
#include "proxy/http/router.hpp"
#include "support/async_runner.hpp"

#include <gtest/gtest.h>

namespace {

namespace http = quav::http;
namespace bhttp = boost::beast::http;
using http::net::awaitable;

// Answers 200 with its name as the body.
http::Service named(std::string name) {
  // The name is copied into the closure, so the service outlives the argument. The request is
  // ignored.
  return [name](http::Request) -> awaitable<http::Response> {
    co_return http::text_response(bhttp::status::ok, name);
  };
}

// Appends `mark` to the header "x-trace" on the way in and on the way out.
http::Layer tracing(std::string mark) {
  return [mark](http::Request request, http::Service next) -> awaitable<http::Response> {
    // A missing "x-trace" reads as empty. Each layer appends its mark before passing the request
    // on, and appends it again to the response on the way back.
    auto in = std::string(request.head["x-trace"]);
    request.head.set("x-trace", in + mark);
    auto response = co_await next(std::move(request));
    // The named services answer without "x-trace", so the response's trace holds only the outward
    // marks, innermost first.
    auto out = std::string(response.head["x-trace"]);
    response.head.set("x-trace", out + mark);
    co_return response;
  };
}

struct Outcome {
  unsigned status;
  std::string body;
  std::string trace;
};

// The request carries only a method and a target. The body is read up to 1 MiB, and a failed read
// gives an empty body.
awaitable<Outcome> call(http::Service service, bhttp::verb method, std::string target) {
  http::Request request;
  request.head.method(method);
  request.head.target(target);
  auto response = co_await service(std::move(request));
  auto body = co_await http::read_whole_body(std::move(response.body), 1 << 20);
  co_return Outcome{response.head.result_int(), body ? *body : "",
                    std::string(response.head["x-trace"])};
}

class RouterTest : public testing::Test {
protected:
  Outcome send(const http::Router& router, std::string target,
               bhttp::verb method = bhttp::verb::get) {
    // A service is made from the router on every send, so routes added to the router are all in
    // place by then.
    return runner_.run(call(router.into_service(), method, std::move(target)));
  }
  quav::test::AsyncRunner runner_{2};
};

// "/api" and "/api/" do not reach the API wildcard, and "/" finds no route at all, so a wildcard
// needs something after its prefix. The trailing slash in "/module/login/" misses the static
// route. An absolute-form target is matched on its path. Queries are ignored.
TEST_F(RouterTest, StaticBeatsWildcardAndLongerPrefixesBeatShorterOnes) {
  http::Router router;
  router.route("/*catch_all", http::any(named("root")))
      .route("/api/*catch_all", http::any(named("api")))
      .route("/module/login", http::any(named("login")));
  struct Case {
    const char* target;
    unsigned status;
    const char* body;
  };
  for (auto [target, status, body] :
       {Case{"/api/x", 200, "api"}, Case{"/api/x/y?z", 200, "api"}, Case{"/api", 200, "root"},
        Case{"/api/", 200, "root"}, Case{"/module/login?a=1", 200, "login"},
        Case{"/module/login/", 200, "root"}, Case{"/x", 200, "root"}, Case{"/", 404, ""},
        Case{"http://elsewhere/api/p?q", 200, "api"}, Case{"*", 404, ""}}) {
    auto outcome = send(router, target);
    EXPECT_EQ(outcome.status, status) << target;
    EXPECT_EQ(outcome.body, body) << target;
  }
}

// HEAD falls to the GET handler. PUT gets 405, and Allow lists HEAD along with the methods that
// were given.
TEST_F(RouterTest, MethodsDispatchWithHeadToGetAnd405Otherwise) {
  http::Router router;
  router.route("/p/*rest", http::get(named("get")).on(bhttp::verb::post, named("post")));
  EXPECT_EQ(send(router, "/p/x", bhttp::verb::head).body, "get");
  EXPECT_EQ(send(router, "/p/x", bhttp::verb::post).body, "post");
  // The response is kept whole here, because Outcome drops every header but "x-trace".
  auto refused = runner_.run([&]() -> awaitable<http::Response> {
    http::Request request;
    request.head.method(bhttp::verb::put);
    request.head.target("/p/x");
    co_return co_await router.into_service()(std::move(request));
  }());
  EXPECT_EQ(refused.head.result_int(), 405u);
  EXPECT_EQ(refused.head[bhttp::field::allow], "GET,HEAD,POST");
}

// Route layers wrap only their own route, while `wrap` covers routes added before it and the 404
// for unknown paths.
TEST_F(RouterTest, RouteLayersWrapTheirRouteOnlyAndRouterWideLayersWrapEverything) {
  http::Router router;
  router.route("/plain", http::get(named("plain")))
      .route("/g/*rest", http::get(named("g")), {tracing("b"), tracing("a")})
      .route("/late", http::get(named("late")))
      .wrap(tracing("t"));

  // Outermost first: in t, b, a, out a, b, t.
  EXPECT_EQ(send(router, "/g/x").trace, "abt");
  EXPECT_EQ(send(router, "/g/x", bhttp::verb::put).trace, "abt") << "the 405 is wrapped too";
  EXPECT_EQ(send(router, "/plain").trace, "t");
  EXPECT_EQ(send(router, "/late").trace, "t");
  auto missing = send(router, "/nothing");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.trace, "t");
}

} // namespace
