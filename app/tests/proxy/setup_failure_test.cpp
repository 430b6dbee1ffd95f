// A proxy server that cannot start says why in one line and ends; the channel then closes.

#include "proxy/server.hpp"
#include "support/async_runner.hpp"

#include <boost/asio/ip/tcp.hpp>

#include "support/case_names.hpp"

#include <gtest/gtest.h>

namespace {

using quav::test::PrintTo;

using namespace quav::proxy;
namespace net = boost::asio;

// `name` names the instance through `row_name`. `line` is the expected start of the printed
// reason.
struct FailureCase {
  const char* name;
  std::string mode;
  std::string url;
  // The field is 64-bit, so a value above 65535 can reach the server's own range check.
  std::uint64_t port; // 0: the port held by the test
  std::string line;
};

class SetupFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(SetupFailure, PrintsOneLineAndEnds) {
  quav::test::AsyncRunner runner(2);
  // Binding port 0 lets the system choose a free loopback port, which this acceptor then holds.
  // Cases with port 0 use it, so a URL wrongly accepted would fail at listening with a different
  // message.
  net::ip::tcp::acceptor taken(runner.io(), {net::ip::address_v4::loopback(), 0});
  auto port = GetParam().port ? GetParam().port : taken.local_endpoint().port();
  auto channel = make_page_channel();
  testing::internal::CaptureStdout();
  // Runs the server until it returns. The sender is moved in, so it ends with the server.
  runner.run(run_proxy_server(Config{port, "", GetParam().mode, GetParam().url},
                              std::move(channel.sender)));
  auto printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(printed.starts_with("proxy server not started: " + GetParam().line)) << printed;
  // Exactly one newline, and no carriage return: control characters from the URL appear escaped,
  // as "\r\n" does in the line-break case.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  EXPECT_EQ(printed.find('\r'), std::string::npos);
  // The channel reports closed rather than waiting, because its only sender was dropped when the
  // server ended.
  EXPECT_EQ(runner.run(channel.receiver.receive()), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Proxy, SetupFailure,
    testing::Values(
        FailureCase{"port_above_16_bits", "", "", 65536, "port 65536 is not a TCP port"},
        FailureCase{"dev_url_not_an_authority", "dev", "http://127.0.0.1:1/", 1,
                    "remote host \"http://127.0.0.1:1/\" cannot be used"},
        // The port is taken: a set-up that let these through would end at the listener.
        FailureCase{"dev_url_with_user_information", "dev", "user:pw@127.0.0.1:8080", 0,
                    "remote host \"user:pw@127.0.0.1:8080\" cannot be used: it holds user "
                    "information\n"},
        FailureCase{"dev_url_with_line_breaks", "dev", "127.0.0.1:1\r\nX-Forged: 1\x7F\\", 0,
                    "remote host \"127.0.0.1:1\\r\\nX-Forged: 1\\x7F\\\\\" cannot be used"},
        FailureCase{"dev_url_with_path", "dev", "127.0.0.1:1/x?y", 0,
                    "remote host \"127.0.0.1:1/x?y\" cannot be used"},
        FailureCase{"port_taken", "dev", "127.0.0.1:1", 0, "cannot listen on 127.0.0.1:"}),
    quav::test::row_name);

} // namespace
