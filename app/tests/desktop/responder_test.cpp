/*
 * Checks Responder, which wraps a settle callback taking an ok flag and a JSON value. Its copies
 * share one call, so across all copies and threads only the first resolve or reject reaches the
 * callback. When the last copy of a call that was never settled goes away, the callback gets a
 * failure with "the call was not answered".
 */
#include "desktop/invoke.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quav::desktop {
namespace {

TEST(Responder, FirstSettleWinsAcrossCopiesAndThreads) {
  std::atomic<int> settled{0};
  bool resolved = false;
  boost::json::value value;
  const Responder responder([&](bool ok, boost::json::value v) {
    ++settled;
    resolved = ok;
    value = std::move(v);
  });

  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Eight threads each own a copy: odd indices resolve with their index and even ones reject
    // with a string, so any one of them may win.
    threads.emplace_back([copy = responder, i] {
      if (i % 2)
        copy.resolve(i);
      else
        copy.reject(boost::json::string("no"));
    });
  }
  for (auto& thread : threads)
    thread.join();
  // Comes after every thread has joined, so the call is already settled and this has no effect.
  responder.resolve("late");

  EXPECT_EQ(settled, 1);
  // Only a winning resolve carries an integer, and a winning reject carries a string, so ok and
  // is_int64 must agree.
  EXPECT_EQ(resolved, value.is_int64());
}

TEST(Responder, TheLastCopyOfAnUnsettledCallFailsIt) {
  std::vector<std::pair<bool, std::string>> settles;
  const auto record = [&settles](bool ok, boost::json::value v) {
    settles.emplace_back(ok, boost::json::serialize(v));
  };
  {
    const Responder answered(record);
    answered.resolve(1);
    const Responder dropped(record);
    { [[maybe_unused]] const auto copy = dropped; }
    EXPECT_EQ(settles.size(), 1u) << "a copy's end settled the call";
  }
  // `answered` settled while it was alive and adds nothing at its end; `dropped` ends unsettled
  // and adds the failure.
  const std::vector<std::pair<bool, std::string>> expected{
      {true, "1"}, {false, R"("the call was not answered")"}};
  EXPECT_EQ(settles, expected);
}

} // namespace
} // namespace quav::desktop
