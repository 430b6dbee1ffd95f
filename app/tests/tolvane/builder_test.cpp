/*
 * Checks which authority texts the HTTP and HTTPS forwarder builders accept, and the uri_errc each
 * rejection gives. It also checks how parse_origin splits an authority into host, port and Host
 * header, and that every forwarder built from one builder shares its client. A last test pins the
 * text format_forward_error gives for several kinds.
 */
#include "proxy/tolvane/forwarder.hpp"

#include "support/case_names.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {
namespace {

// A test name for an authority text: its index, then its letters and digits.
std::string case_name(std::size_t index, std::string_view text) {
  std::string name = "At" + std::to_string(index) + "_";
  for (char c : text)
    name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return name;
}

using quav::test::PrintTo;

struct HostCase {
  const char* name;
  const char* host;
  std::optional<uri_errc> error; // none: the builder is made
};

class BuilderTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(BuilderTest, AcceptsExactlyAWholeAuthority) {
  const auto& c = GetParam();
  // Both builders must accept and reject the same texts; only the origin's scheme differs,
  // following the builder used.
  for (auto* make : {&forwarder_builder_http, &forwarder_builder_https}) {
    const auto builder = make(c.host, {});
    if (c.error) {
      ASSERT_FALSE(builder) << c.host;
      EXPECT_EQ(builder.error(), make_error_code(*c.error)) << c.host;
    } else {
      ASSERT_TRUE(builder) << c.host << ": " << builder.error().message();
      ASSERT_TRUE(builder->client);
      // The authority is kept exactly as given, user information included.
      EXPECT_EQ(builder->client->origin().authority, c.host);
      EXPECT_EQ(builder->client->origin().scheme,
                make == &forwarder_builder_http ? "http" : "https");
    }
  }
}

// Anything beyond an authority (scheme, path, query, fragment, space) is an invalid character. A
// malformed authority, such as two ports, an unmatched bracket, a missing host, an escaped dot or
// a port above 65535, is invalid_authority. An empty text has its own code.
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
                      HostCase{"port_above_16_bits", "remote.example:99999",
                               uri_errc::invalid_authority}),
    quav::test::row_name);

// Where the client connects, and the Host it gives a request that has none.
struct OriginCase {
  const char* scheme;
  const char* authority;
  // The host is stored without IPv6 brackets, which are kept only in host_header.
  const char* host;
  std::uint16_t port;
  const char* host_header;
  bool host_is_ip;
};

class OriginTest : public ::testing::TestWithParam<OriginCase> {};

// Each row traces a case: ":443" under https and "0080" under http fall back to the default and
// vanish from the Host header. ":443" under http stays. An empty port after the colon becomes 80.
TEST_P(OriginTest, NamesThePortOnlyWhenItIsNotTheSchemesDefault) {
  const auto& c = GetParam();
  const auto origin = parse_origin(c.scheme, c.authority);
  ASSERT_TRUE(origin) << origin.error().message();
  EXPECT_EQ(origin->host, c.host);
  EXPECT_EQ(origin->port, c.port);
  EXPECT_EQ(origin->host_header, c.host_header);
  EXPECT_EQ(origin->host_is_ip, c.host_is_ip);
}

INSTANTIATE_TEST_SUITE_P(
    Authorities, OriginTest,
    ::testing::Values(
        OriginCase{"https", "remote.example", "remote.example", 443, "remote.example", false},
        OriginCase{"https", "remote.example:443", "remote.example", 443, "remote.example", false},
        OriginCase{"http", "remote.example:443", "remote.example", 443, "remote.example:443",
                   false},
        OriginCase{"http", "remote.example:", "remote.example", 80, "remote.example", false},
        OriginCase{"http", "127.0.0.1:0080", "127.0.0.1", 80, "127.0.0.1", true},
        OriginCase{"https", "[::1]:8443", "::1", 8443, "[::1]:8443", true}),
    [](const auto& info) {
      return case_name(info.index, std::string(info.param.scheme) + "_" + info.param.authority);
    });

TEST(ForwarderBuild, SharesTheBuildersClient) {
  const auto builder = forwarder_builder_http("127.0.0.1:1", {});
  ASSERT_TRUE(builder);
  const auto api = forwarder_build(*builder);
  const auto catch_all = forwarder_build(*builder);
  // The clients are compared for identity, so each build must reuse the builder's own client
  // rather than make a new one.
  EXPECT_EQ(api.client, builder->client);
  EXPECT_EQ(catch_all.client, builder->client);
}

TEST(FormatForwardError, PrefixesTheUnderlyingDescription) {
  using Kind = ForwardError::Kind;
  // The text is a prefix chosen by the kind, followed by the error code's message, which for
  // connection_refused comes from the system's description.
  EXPECT_EQ(format_forward_error({Kind::invalid_uri, make_error_code(uri_errc::invalid_character)}),
            "Invalid uri: invalid uri character");
  EXPECT_EQ(format_forward_error({Kind::unsupported_version, {}}),
            "Request failed: request has unsupported HTTP version");
  EXPECT_EQ(format_forward_error({Kind::connect, boost::asio::error::connection_refused}),
            "Request failed: error trying to connect: Connection refused");
}

} // namespace
} // namespace tolvane
