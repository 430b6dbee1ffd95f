// The compiled-in release address, served on the fixed test-host port.
#include "desktop/updater/updater.hpp"

#include "tls_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

namespace quav::desktop::updater {
namespace {
namespace net = boost::asio;

class SilentDialogs final : public UpdateDialogs {
public:
  net::awaitable<bool> ask(std::string, std::string) override {
    ADD_FAILURE() << "no question expected";
    co_return false;
  }
  void progress(double) override {}
  void progress_done() override {}
};

TEST(BuiltInSettings, ChecksTheTestHostWithThisBuildsPlaceholders) {
  auto settings = built_in_updater_settings();
  EXPECT_EQ(settings.host, QUAV_TEST_HOST);
  EXPECT_EQ(settings.package_name, "quav-proxy");
  EXPECT_EQ(settings.current_version, "0.3.9");
  std::string_view host = QUAV_TEST_HOST;
  if (!host.starts_with("127.0.0.1:"))
    GTEST_SKIP() << "this build's test host is not on loopback";

  test::TestPki pki;
  net::io_context io;
  auto tls = pki.server_context("127.0.0.1");
  test::TlsServer server(io, tls,
                         static_cast<unsigned short>(std::stoi(std::string(host.substr(10)))));
  server.reply("/api/releases/linux/x86_64/0.3.9.do", {204, ""});

  std::vector<std::string> lines;
  settings.report = [&](std::string_view line) { lines.emplace_back(line); };
  std::optional<UpdateOutcome> outcome;
  net::co_spawn(io, check_for_update(settings, std::make_shared<SilentDialogs>()),
                [&](std::exception_ptr, UpdateOutcome o) {
                  outcome = o;
                  io.stop();
                });
  io.run();
  EXPECT_EQ(outcome, UpdateOutcome::up_to_date);
  EXPECT_TRUE(lines.empty()) << lines.front();
  EXPECT_EQ(server.targets(), std::vector<std::string>{"/api/releases/linux/x86_64/0.3.9.do"});
}

} // namespace
} // namespace quav::desktop::updater
