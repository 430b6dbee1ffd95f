// Answers that the upstream gives while a client's upload is still coming in, through the login
// gate.

#include "server_fixture.hpp"

#include <future>
#include <string>

namespace {

using namespace quav::test;
using namespace std::chrono_literals;

constexpr std::size_t mib = 1 << 20;

// The upstream answers 401 as soon as a request head with a body arrives, and reads nothing.
class EarlyAnswers : public ProxyServerTest {
protected:
  void SetUp() override {
    start();
    log_in();
    upstream_.answer_early({401, "log in first", EarlyAnswer::Then::hold});
  }
};

TEST_F(EarlyAnswers, ReachAnHttp1ClientMidUploadAndLeaveTheGateOpen) {
  // A 64 MiB upload of which the client has sent a first piece, small enough to be taken at once
  // whatever the proxy does next.
  const std::string upload =
      "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(64 * mib) +
      "\r\n\r\n" + std::string(16 * 1024, 'x');
  auto answer = std::async(std::launch::async, [&] { return ask_raw(port_, upload); });
  ASSERT_EQ(answer.wait_for(3s), std::future_status::ready) << "the answer waits for the body";
  const auto answered = answer.get();
  EXPECT_EQ(answered.status, 401u);
  EXPECT_EQ(answered.body, "log in first");
  EXPECT_EQ(get("/next").status, 200u);
}

} // namespace
