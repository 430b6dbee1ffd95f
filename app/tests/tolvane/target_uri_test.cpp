#include "proxy/tolvane/forwarder.hpp"
#include "support/async_runner.hpp"

#include "support/case_names.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using quav::test::PrintTo;

namespace http = boost::beast::http;

struct TargetCase {
  const char* name;
  const char* received;
  const char* expected; // empty: the target is refused and the request left unchanged
};

class TargetUriTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetUriTest, KeepsPathAndQueryInOriginForm) {
  const auto& c = GetParam();
  quav::http::Request request;
  request.head.method(http::verb::post);
  request.head.target(c.received);
  request.head.set(http::field::host, "local:1");

  const auto built = build_target_uri(request);

  if (*c.expected == '\0') {
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), make_error_code(uri_errc::invalid_character));
    EXPECT_EQ(request.head.target(), c.received);
  } else {
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(request.head.target(), c.expected);
  }
  EXPECT_EQ(request.head.method(), http::verb::post);
  EXPECT_EQ(request.head[http::field::host], "local:1");
}

INSTANTIATE_TEST_SUITE_P(
    Targets, TargetUriTest,
    ::testing::Values(
        TargetCase{"PathAndQuery", "/api/users?id=7", "/api/users?id=7"},
        TargetCase{"Path", "/a/b", "/a/b"}, TargetCase{"EmptyQuery", "/api/x?", "/api/x?"},
        TargetCase{"EscapesUnchanged", "/a%20b?q=%41", "/a%20b?q=%41"},
        TargetCase{"AbsoluteForm", "http://other.example:81/p?q", "/p?q"},
        TargetCase{"AbsoluteFormQueryOnly", "http://other.example?q", "/?q"},
        TargetCase{"AbsoluteFormNoPath", "http://other.example", "/"}, TargetCase{"Empty", "", "/"},
        TargetCase{"UnescapedQueryMarks", "/p?q={\"a\"|1}", "/p?q={\"a\"|1}"},
        TargetCase{"FragmentDropped", "/p?q#fragment", "/p?q"}, TargetCase{"Space", "/a b", ""},
        TargetCase{"NonAscii", "/\xc3\xa4", ""}, TargetCase{"Asterisk", "*", ""}),
    quav::test::row_name);

TEST(RevProxyFuture, AnUnbuildableTargetFailsAtOnceAndOnlyOnce) {
  const auto builder = forwarder_builder_https("remote.example", {});
  ASSERT_TRUE(builder);
  quav::http::Request request;
  request.head.target("/a b");
  auto future = forward_request(forwarder_build(*builder), std::move(request));

  quav::test::AsyncRunner runner(1);
  const auto result = runner.run(future.poll());

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ForwardError::Kind::invalid_uri);
  EXPECT_EQ(result.error().cause, make_error_code(uri_errc::invalid_character));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(future.poll(), "RevProxyFuture::poll\\(\\) is called after ready");
}

} // namespace
} // namespace tolvane
