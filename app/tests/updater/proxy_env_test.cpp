#include "common/proxy_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quav::desktop::updater {
namespace {

constexpr const char* proxy_variables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",   "no_proxy",    "NO_PROXY"};

struct ProxyCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> environment;
  const char* host;
  bool fails;
  const char* proxy; // "host:port", or "" when the host goes direct
  const char* authorization;
  friend void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }
};

class ProxyFromEnvironment : public testing::TestWithParam<ProxyCase> {
protected:
  ProxyFromEnvironment() {
    for (const char* name : proxy_variables)
      ::unsetenv(name);
  }
  ~ProxyFromEnvironment() override {
    for (const char* name : proxy_variables)
      ::unsetenv(name);
  }
};

TEST_P(ProxyFromEnvironment, PicksTheProxyOrGoesDirect) {
  for (auto [name, value] : GetParam().environment)
    ::setenv(name, value, 1);
  auto proxy = proxy_for("https", GetParam().host);
  ASSERT_EQ(!proxy, GetParam().fails);
  if (GetParam().fails)
    return;
  if (*GetParam().proxy == '\0') {
    EXPECT_FALSE(*proxy);
    return;
  }
  ASSERT_TRUE(*proxy);
  EXPECT_EQ((*proxy)->host + ":" + (*proxy)->port, GetParam().proxy);
  EXPECT_EQ((*proxy)->authorization, GetParam().authorization);
}

INSTANTIATE_TEST_SUITE_P(
    Environment, ProxyFromEnvironment,
    testing::Values(
        ProxyCase{"none", {}, "example.com", false, "", ""},
        ProxyCase{"https_proxy",
                  {{"https_proxy", "http://10.0.0.1:3128"}},
                  "example.com",
                  false,
                  "10.0.0.1:3128",
                  ""},
        ProxyCase{"upper_case",
                  {{"HTTPS_PROXY", "http://proxy.lan:8080/"}},
                  "example.com",
                  false,
                  "proxy.lan:8080",
                  ""},
        ProxyCase{
            "all_proxy", {{"ALL_PROXY", "proxy.lan"}}, "example.com", false, "proxy.lan:80", ""},
        ProxyCase{"https_before_all",
                  {{"all_proxy", "http://a:1"}, {"https_proxy", "http://b:2"}},
                  "example.com",
                  false,
                  "b:2",
                  ""},
        ProxyCase{"credentials",
                  {{"https_proxy", "http://me:s%40cret@proxy.lan:3128"}},
                  "example.com",
                  false,
                  "proxy.lan:3128",
                  "Basic bWU6c0BjcmV0"},
        ProxyCase{"no_proxy_host",
                  {{"https_proxy", "http://p:1"}, {"no_proxy", "other.org, example.com"}},
                  "example.com",
                  false,
                  "",
                  ""},
        ProxyCase{"no_proxy_domain",
                  {{"https_proxy", "http://p:1"}, {"NO_PROXY", ".example.com"}},
                  "api.Example.com",
                  false,
                  "",
                  ""},
        ProxyCase{"no_proxy_not_a_suffix",
                  {{"https_proxy", "http://p:1"}, {"no_proxy", "ample.com"}},
                  "example.com",
                  false,
                  "p:1",
                  ""},
        ProxyCase{"no_proxy_star",
                  {{"https_proxy", "http://p:1"}, {"no_proxy", "*"}},
                  "127.0.0.1",
                  false,
                  "",
                  ""},
        ProxyCase{
            "socks_refused", {{"https_proxy", "socks5://p:1080"}}, "example.com", true, "", ""}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace quav::desktop::updater
