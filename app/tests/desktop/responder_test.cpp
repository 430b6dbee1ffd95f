#include "desktop/invoke.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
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
    threads.emplace_back([copy = responder, i] {
      if (i % 2)
        copy.resolve(i);
      else
        copy.reject(boost::json::string("no"));
    });
  }
  for (auto& thread : threads) thread.join();
  responder.resolve("late");

  EXPECT_EQ(settled, 1);
  EXPECT_EQ(resolved, value.is_int64());
}

} // namespace
} // namespace quav::desktop
