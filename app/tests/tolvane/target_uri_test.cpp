#include "proxy/tolvane/target_uri.hpp"
#include "proxy/tolvane/uri_error.hpp"

#include "support/case_names.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using quav::test::PrintTo;

namespace http = boost::beast::http;

struct TargetCase {
  const char* name;
  const char* received;
  const char* scheme;
  const char* expected; // empty: the target is refused and the request left unchanged
};

class TargetUriTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetUriTest, KeepsPathAndQueryAndReplacesSchemeAndAuthority) {
  const auto& c = GetParam();
  quav::http::Request request;
  request.head.method(http::verb::post);
  request.head.target(c.received);
  request.head.set(http::field::host, "local:1");

  const auto built = build_target_uri(request, c.scheme, "remote.example:8443");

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
        TargetCase{"origin_form", "/api/users?id=7", "https", "https://remote.example:8443/api/users?id=7"},
        TargetCase{"http_scheme", "/a/b", "http", "http://remote.example:8443/a/b"},
        TargetCase{"empty_query", "/api/x?", "https", "https://remote.example:8443/api/x?"},
        TargetCase{"escapes_kept", "/a%20b?q=%41", "https", "https://remote.example:8443/a%20b?q=%41"},
        TargetCase{"absolute_form", "http://other.example:81/p?q", "https", "https://remote.example:8443/p?q"},
        TargetCase{"absolute_without_path", "http://other.example?q", "https", "https://remote.example:8443/?q"},
        TargetCase{"absolute_bare_authority", "http://other.example", "https", "https://remote.example:8443"},
        TargetCase{"braces_and_bar", "/p?q={\"a\"|1}", "https", "https://remote.example:8443/p?q={\"a\"|1}"},
        TargetCase{"fragment_dropped", "/p?q#fragment", "https", "https://remote.example:8443/p?q"},
        TargetCase{"space_refused", "/a b", "https", ""},
        TargetCase{"raw_utf8_refused", "/\xc3\xa4", "https", ""},
        TargetCase{"asterisk_refused", "*", "https", ""}),
    quav::test::row_name);

TEST(SplitTargetUri, GivesSchemeAuthorityAndOriginForm) {
  const auto parts = split_target_uri("https://[::1]:8443/a?b");
  EXPECT_EQ(parts.scheme, "https");
  EXPECT_EQ(parts.authority, "[::1]:8443");
  EXPECT_EQ(parts.path_and_query, "/a?b");
  EXPECT_EQ(split_target_uri("http://h").path_and_query, "/");
}

} // namespace
} // namespace tolvane
