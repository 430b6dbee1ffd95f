#include "proxy/tolvane/forwarder.hpp"
#include "proxy/tolvane/uri_error.hpp"

#include "support/case_names.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tolvane {
namespace {

using quav::test::PrintTo;

struct HostCase {
  const char* name;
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
    ::testing::Values(HostCase{"host_name", "remote.example", std::nullopt},
                      HostCase{"address_and_port", "127.0.0.1:8888", std::nullopt},
                      HostCase{"ipv6_and_port", "[::1]:8080", std::nullopt},
                      HostCase{"user_information", "user:secret@remote.example:81", std::nullopt},
                      HostCase{"empty", "", uri_errc::empty},
                      HostCase{"scheme", "https://remote.example", uri_errc::invalid_character},
                      HostCase{"path", "remote.example/", uri_errc::invalid_character},
                      HostCase{"query", "remote.example?", uri_errc::invalid_character},
                      HostCase{"fragment", "remote.example#", uri_errc::invalid_character},
                      HostCase{"space", "remote example", uri_errc::invalid_character},
                      HostCase{"two_ports", "remote.example:1:2", uri_errc::invalid_authority},
                      HostCase{"unclosed_bracket", "[::1:8080", uri_errc::invalid_authority},
                      HostCase{"unopened_bracket", "::1]:8080", uri_errc::invalid_authority},
                      HostCase{"user_without_host", "user@", uri_errc::invalid_authority},
                      HostCase{"escaped_dot", "remote%2eexample", uri_errc::invalid_authority},
                      HostCase{"port_above_16_bits", "remote.example:99999", uri_errc::invalid_authority}),
    quav::test::row_name);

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
