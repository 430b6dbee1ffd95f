#include "proxy/tolvane/forwarder.hpp"
#include "proxy/tolvane/uri_error.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tolvane {
namespace {

struct HostCase {
  const char* host;
  std::optional<uri_errc> error; // none: the builder is made
};

class BuilderTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(BuilderTest, AcceptsExactlyAWholeAuthority) {
  const auto& c = GetParam();
  for (auto* make : {&forwarder_builder_http, &forwarder_builder_https}) {
    const auto builder = make(c.host, {});
    if (c.error) {
      ASSERT_FALSE(builder) << c.host;
      EXPECT_EQ(builder.error(), make_error_code(*c.error)) << c.host;
    } else {
      ASSERT_TRUE(builder) << c.host << ": " << builder.error().message();
      EXPECT_EQ(builder->authority, c.host);
      EXPECT_EQ(builder->scheme, make == &forwarder_builder_http ? "http" : "https");
      ASSERT_TRUE(builder->client);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, BuilderTest,
    ::testing::Values(HostCase{"remote.example", std::nullopt},
                      HostCase{"127.0.0.1:8888", std::nullopt},
                      HostCase{"[::1]:8080", std::nullopt},
                      HostCase{"user:secret@remote.example:81", std::nullopt},
                      HostCase{"", uri_errc::empty},
                      HostCase{"https://remote.example", uri_errc::invalid_character},
                      HostCase{"remote.example/", uri_errc::invalid_character},
                      HostCase{"remote.example?", uri_errc::invalid_character},
                      HostCase{"remote.example#", uri_errc::invalid_character},
                      HostCase{"remote example", uri_errc::invalid_character},
                      HostCase{"remote.example:1:2", uri_errc::invalid_authority},
                      HostCase{"[::1:8080", uri_errc::invalid_authority},
                      HostCase{"::1]:8080", uri_errc::invalid_authority},
                      HostCase{"user@", uri_errc::invalid_authority},
                      HostCase{"remote%2eexample", uri_errc::invalid_authority},
                      HostCase{"remote.example:99999", uri_errc::invalid_authority}));

TEST(ForwarderBuild, SharesTheBuildersClient) {
  const auto builder = forwarder_builder_http("127.0.0.1:1", {});
  ASSERT_TRUE(builder);
  const auto api = forwarder_build(*builder);
  const auto catch_all = forwarder_build(*builder);
  EXPECT_EQ(api.client, builder->client);
  EXPECT_EQ(catch_all.client, builder->client);
  EXPECT_EQ(api.scheme, "http");
  EXPECT_EQ(api.authority, "127.0.0.1:1");
}

TEST(FormatForwardError, PrefixesTheUnderlyingDescription) {
  EXPECT_EQ(format_forward_error(InvalidUri{make_error_code(uri_errc::invalid_character)}),
            "Invalid uri: invalid uri character");
  EXPECT_EQ(format_forward_error(RequestFailed{{ClientErrorKind::unsupported_version, {}}}),
            "Request failed: request has unsupported HTTP version");
  EXPECT_EQ(format_forward_error(RequestFailed{
                {ClientErrorKind::connect, boost::asio::error::connection_refused}}),
            "Request failed: error trying to connect: Connection refused");
}

} // namespace
} // namespace tolvane
