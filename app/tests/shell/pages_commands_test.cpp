// The page commands as a page calls them: answers, rejections, and the remote-server check
// that resolves the call once the probe has ended.

#include "shell/commands.hpp"

#include "desktop/gtk/app_state.hpp"

#include "support/upstream_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/json/serialize.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using quav::proxy::Config;

// How a responder call settled: resolved is false for a rejection, and json is the value in
// serialised form.
struct Settled {
  bool resolved = false;
  std::string json; // the settled value, serialised
};

// Calls one command of the table as the application would, with `config` managed, and returns
// how the call was settled at once (nothing while still pending). Spawned tasks wait in `run`.
struct Dispatcher {
  // The responder writes into a shared slot, and last_result keeps that slot. A task that settles
  // later can then be read after run(). The return value is only what settled during the call
  // itself.
  std::optional<Settled> call(const std::string& name, std::optional<Config> config) {
    // Held by shared_ptr because the responder can outlive this call when the command spawns a
    // task.
    auto settled = std::make_shared<std::optional<Settled>>();
    quav::desktop::Responder responder([settled](bool resolved, boost::json::value value) {
      *settled = Settled{resolved, boost::json::serialize(value)};
    });
    last_result = settled;
    // A command with no managed Config rejects with "the configuration is not loaded". That is how
    // the nullopt cases are built.
    const quav::desktop::AppHandle app(state);
    if (config)
      app.manage(std::move(*config));
    // Probe settings of 2 attempts, a 400 ms timeout and a 10 ms pause keep the check cases short.
    const auto commands =
        quav::shell::page_commands({.attempts = 2, .request_timeout = 400ms, .pause = 10ms});
    // The call carries its command name, a one-element array payload, "main" and the responder.
    commands.at(name)(app, {name, boost::json::value(boost::json::array{1}), "main", responder});
    // This is empty when the command has handed its work to a spawned task.
    return *settled;
  }

  // Runs the tasks the commands spawned to their end.
  void run() { state->io.run(); }

  // Shared with every AppHandle the dispatcher makes. Its io runs the tasks that commands spawn.
  std::shared_ptr<quav::desktop::detail::AppState> state =
      std::make_shared<quav::desktop::detail::AppState>();
  std::shared_ptr<std::optional<Settled>> last_result;
};

// Dev mode, so the url given is used as it stands. Defaults are key "k-1" and port 26104.
Config dev_config(std::string url, std::string key = "k-1", std::uint64_t port = 26104) {
  return Config{.port = port, .key = std::move(key), .mode = "dev", .url = std::move(url)};
}

struct CommandCase {
  const char* name;
  std::string command;
  std::optional<Config> config; // nothing: none managed
  bool resolved;
  std::string json;
};

// Names the case in test listings.
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

// In test mode, get_url answers QUAV_TEST_HOST whatever url holds. The key comes back with no
// encoding. A port of 2^64-1 comes back whole, with no narrowing to 16 bits.
const CommandCase command_cases[] = {
    {"url_in_dev_mode", "get_url", dev_config("127.0.0.1:8080"), true, R"("127.0.0.1:8080")"},
    {"url_of_test_mode", "get_url", Config{.port = 1, .key = "", .mode = "test", .url = "x"}, true,
     "\"" QUAV_TEST_HOST "\""},
    {"module_key_unencoded", "get_module_key", dev_config("h", "a&b c\"d"), true, R"("a&b c\"d")"},
    {"port", "get_server_port", dev_config("h"), true, "26104"},
    {"port_beyond_16_bits", "get_server_port", dev_config("h", "k", 18446744073709551615u), true,
     "18446744073709551615"},
    {"url_without_configuration", "get_url", std::nullopt, false,
     R"("the configuration is not loaded")"},
    {"check_without_configuration", "check_remote_server", std::nullopt, false,
     R"("the configuration is not loaded")"},
};

class CommandTest : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandTest, SettledAtOnce) {
  const CommandCase& c = GetParam();
  Dispatcher dispatcher;
  const auto settled = dispatcher.call(c.command, c.config);
  ASSERT_TRUE(settled.has_value());
  EXPECT_EQ(settled->resolved, c.resolved);
  EXPECT_EQ(settled->json, c.json);
  // poll() runs ready handlers and returns their count. Zero shows that the command spawned
  // nothing.
  EXPECT_TRUE(dispatcher.state->io.poll() == 0) << "no task spawned";
}

INSTANTIATE_TEST_SUITE_P(Calls, CommandTest, testing::ValuesIn(command_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PageCommands, AreTheFourNamesExactly) {
  std::vector<std::string> names;
  // Default settings are enough here, because the names are only listed.
  for (const auto& [name, command] : quav::shell::page_commands({}))
    names.push_back(name);
  // ElementsAre also checks the order, which is alphabetical.
  EXPECT_THAT(names, testing::ElementsAre("check_remote_server", "get_module_key",
                                          "get_server_port", "get_url"));
}

struct BaseUrlCase {
  std::optional<std::string> mode;
  std::optional<std::string> url;
  std::string expected;
};

TEST(RemoteBaseUrl, FollowsTheRemoteServerChoice) {
  const BaseUrlCase cases[] = {
      {"dev", "127.0.0.1:5", "http://127.0.0.1:5"},
      {"dev", "", "http://" QUAV_DEV_ADDRESS},
      {"dev", std::nullopt, "http://" QUAV_DEV_ADDRESS},
      {"dev", "remote.invalid", "http://remote.invalid"},
      {"test", "127.0.0.1:5", "https://" QUAV_TEST_HOST},
      {"Test", std::nullopt, "https://" QUAV_PRODUCTION_HOST},
      {"", std::nullopt, "https://" QUAV_PRODUCTION_HOST},
      {std::nullopt, std::nullopt, "https://" QUAV_PRODUCTION_HOST},
  };
  for (const auto& c : cases) {
    const Config config{.port = 1, .key = "", .mode = c.mode, .url = c.url};
    EXPECT_EQ(quav::shell::remote_base_url(config), c.expected)
        << c.mode.value_or("(none)") << " " << c.url.value_or("(none)");
  }
}

// Binding port 0 lets the system pick a free port. The acceptor closes on return, so connecting
// there is normally refused.
std::uint16_t unused_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

struct CheckCase {
  const char* name;
  std::optional<unsigned> status; // nothing: connections are refused
  std::string result;
  std::string line;
};

// Names the case in test listings.
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

// Statuses 200 and 401 resolve "success", while 500 and refusal resolve "fail". Each case prints
// its own line, and none rejects.
const CheckCase check_cases[] = {
    {"alive", 200, R"("success")", "Server is alive\n"},
    {"unauthorized_is_alive", 401, R"("success")", "Server is alive\n"},
    {"server_error", 500, R"("fail")", "Server is not alive\n"},
    {"refused", std::nullopt, R"("fail")", "Reached maximum retries for remote server\n"},
};

class CheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, ResolvesWhenTheProbeEndsAndPrintsItsLine) {
  const CheckCase& c = GetParam();
  std::optional<quav::test::UpstreamServer> server;
  // Starts as a port with no listener, so that connections are refused. It is replaced by the
  // server's address when a status is given.
  std::string authority = "127.0.0.1:" + std::to_string(unused_port());
  if (c.status) {
    server.emplace([status = *c.status](auto&) {
      quav::test::Reply reply;
      reply.status = status;
      return reply;
    });
    authority = server->authority();
  }

  Dispatcher dispatcher;
  // Nothing settles during the call, because the check runs as a spawned probe.
  EXPECT_FALSE(dispatcher.call("check_remote_server", dev_config(authority)).has_value());

  testing::internal::CaptureStdout();
  // Drives the probe to its end. The verdict line is printed to stdout during this run.
  dispatcher.run();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  // Filled in by the responder from within the task that run() finished.
  const auto& settled = *dispatcher.last_result;
  ASSERT_TRUE(settled.has_value());
  EXPECT_TRUE(settled->resolved);
  EXPECT_EQ(settled->json, c.result);
}

INSTANTIATE_TEST_SUITE_P(Servers, CheckTest, testing::ValuesIn(check_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
