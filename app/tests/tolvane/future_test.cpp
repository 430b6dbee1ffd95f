/*
 * Checks that a RevProxyFuture from forward_request with a target containing a space reports
 * InvalidUri with invalid_character on its first poll. It then checks that polling again after it
 * is ready aborts with the matched message. The threadsafe death-test style re-runs the binary in
 * the child, which suits a process that has other threads.
 */
#include "proxy/tolvane/forwarder.hpp"
#include "proxy/tolvane/uri_error.hpp"
#include "support/async_runner.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

namespace http = boost::beast::http;

TEST(RevProxyFuture, AnUnbuildableTargetFailsAtOnceAndOnlyOnce) {
  const auto builder = forwarder_builder_https("remote.example", {});
  ASSERT_TRUE(builder);
  quav::http::Request request;
  request.head.target("/a b");
  auto future = forward_request(forwarder_build(*builder), std::move(request));

  quav::test::AsyncRunner runner(1);
  const auto result = runner.run(future.poll());

  ASSERT_FALSE(result);
  ASSERT_TRUE(std::holds_alternative<InvalidUri>(result.error()));
  EXPECT_EQ(std::get<InvalidUri>(result.error()).error, make_error_code(uri_errc::invalid_character));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(future.poll(), "RevProxyFuture::poll\\(\\) is called after ready");
}

} // namespace
} // namespace tolvane
