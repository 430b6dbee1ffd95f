/*
 * Checks that init_logging installs one default logger that filters by QUAV_LOG, honours NO_COLOR,
 * and refuses a second installation while keeping the first. Records go to stdout through the
 * installed sinks.
 */
#include "common/logging.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstdlib>

namespace quav {
namespace {

// One installation per process: a second one is refused, and the first stays in place.
TEST(Logging, SecondInstallationFails) {
  ::setenv("QUAV_LOG", "tolvane=error", 1);
  ::setenv("NO_COLOR", "1", 1);
  ASSERT_TRUE(init_logging());
  const auto installed = spdlog::default_logger();

  testing::internal::CaptureStdout();
  // Shares the installed sinks, so whatever this logger admits reaches the captured stdout.
  auto logger = std::make_shared<spdlog::logger>("tolvane::error", installed->sinks().begin(),
                                                 installed->sinks().end());
  // Registers the logger so the levels that init_logging set up apply to it by name. With
  // "tolvane=error", the error line passes and the warning does not.
  spdlog::initialize_logger(logger);
  logger->error("forward failed");
  logger->warn("not admitted");
  // A clone under a name that no QUAV_LOG entry covers is expected to drop even an error.
  auto other = installed->clone("quav::other");
  other->error("not admitted either");
  const auto out = testing::internal::GetCapturedStdout();

  EXPECT_NE(out.find("tolvane::error: forward failed\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("not admitted"), std::string::npos) << out;
  EXPECT_EQ(out.find("\x1b["), std::string::npos) << "NO_COLOR set: no colour sequences";

  const auto again = init_logging();
  ASSERT_FALSE(again);
  EXPECT_EQ(spdlog::default_logger(), installed);
  // Removes the logger from the registry so it does not outlive the test.
  spdlog::drop("tolvane::error");
}

} // namespace
} // namespace quav
