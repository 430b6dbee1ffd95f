// The fair mutex and the page-message channel, driven from several strands of a thread pool.

#include "proxy/fair_mutex.hpp"
#include "proxy/http/deadlines.hpp"
#include "proxy/http/stoppable.hpp"
#include "proxy/page_channel.hpp"
#include "support/async_runner.hpp"
#include "support/event.hpp"
#include "support/race.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace net = boost::asio;
using namespace quav::proxy;
using namespace std::chrono_literals;

net::awaitable<void> sleep_for(std::chrono::milliseconds time) {
  // If cancelled, the wait throws operation_aborted; long_work relies on this.
  net::steady_timer timer(co_await net::this_coro::executor, time);
  co_await timer.async_wait(net::use_awaitable);
}

net::awaitable<void> hold_until(FairMutex& mutex, std::promise<void>& holding,
                                quav::test::Event& release) {
  auto guard = co_await mutex.lock();
  // holding is set only once the lock is held, so the test can queue waiters behind a taken lock.
  // The guard is released when release.set() resumes this coroutine.
  holding.set_value();
  co_await release.wait();
}

// Takes the lock unless `limit` passes first; records `i` when it has the lock.
net::awaitable<bool> lock_and_record(FairMutex& mutex, int i, std::mutex& order_mutex,
                                     std::vector<int>& order) {
  auto guard = co_await mutex.lock();
  std::lock_guard lock(order_mutex);
  order.push_back(i);
  co_return true;
}

net::awaitable<bool> take_in_turn(FairMutex& mutex, int i, std::chrono::milliseconds limit,
                                  std::mutex& order_mutex, std::vector<int>& order) {
  auto locked =
      co_await quav::test::race(lock_and_record(mutex, i, order_mutex, order), sleep_for(limit));
  // True only when the locking side finished first, as the test's expectations for the winning
  // waiters show.
  co_return locked.has_value();
}

class Primitives : public testing::Test {
protected:
  template <typename T> std::future<T> start(net::awaitable<T> task) {
    // Every task gets a new strand of the runner's pool and reports through a future.
    return net::co_spawn(net::make_strand(runner_.io()), std::move(task), net::use_future);
  }
  quav::test::AsyncRunner runner_;
};

TEST_F(Primitives, MutexHandsTheLockOverInArrivalOrderSkippingCancelledWaiters) {
  FairMutex mutex;
  std::mutex order_mutex;
  std::vector<int> order;
  quav::test::Event release;
  std::promise<void> holding;
  auto holder = start(hold_until(mutex, holding, release));
  // Waiting here ensures every waiter queues behind a lock that is already held.
  holding.get_future().wait();
  // The waiters share one strand, which fixes the order they ask in; the lock still crosses
  // from the holder's strand to theirs.
  auto waiter_strand = net::make_strand(runner_.io());
  std::vector<std::future<bool>> waiters;
  for (int i = 0; i < 5; ++i) {
    // Waiter 2 gives up before the lock is released.
    auto limit = i == 2 ? std::chrono::milliseconds(20) : std::chrono::milliseconds(60000);
    waiters.push_back(net::co_spawn(
        waiter_strand, take_in_turn(mutex, i, limit, order_mutex, order), net::use_future));
  }
  // Waiter 2's timeout must have fired before release, so its cancelled wait sits in the queue
  // when the lock moves; the lock then skips from 1 to 3.
  waiters[2].wait();
  release.set();
  std::vector<bool> got;
  for (auto& waiter : waiters)
    got.push_back(waiter.get());
  EXPECT_EQ(got, (std::vector<bool>{true, true, false, true, true}));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4}));
}

// Sleeps for a minute unless cancelled; tells whether it was.
net::awaitable<bool> long_work(std::atomic<bool>& cancelled) {
  try {
    co_await sleep_for(std::chrono::milliseconds(60000));
  } catch (const boost::system::system_error& e) {
    // Records whether the wait was aborted, then rethrows so run_stoppable sees the cancellation.
    cancelled = e.code() == net::error::operation_aborted;
    throw;
  }
  co_return true;
}

net::awaitable<quav::http::StoppableResult<bool>> stopped_after(std::chrono::milliseconds delay,
                                                                std::atomic<bool>& cancelled) {
  auto stop = std::make_shared<quav::http::StopSource>();
  net::steady_timer timer(co_await net::this_coro::executor, delay);
  // The handler shares the stop source. A cancelled timer reports an error code, and then no stop
  // is requested.
  timer.async_wait([stop](boost::system::error_code ec) {
    if (!ec)
      stop->request_stop();
  });
  co_return co_await quav::http::run_stoppable(long_work(cancelled), stop);
}

net::awaitable<int> fails() {
  // The unreachable co_return makes this a coroutine, so the exception comes out when the task is
  // awaited, not when fails() is called.
  throw std::runtime_error("work failed");
  co_return 0;
}

// A stop source belongs to one executor: each task runs on a strand, as a connection's work
// runs on its one-thread loop.
TEST_F(Primitives, StoppableWorkIsCancelledByItsStopAndByItsCaller) {
  std::atomic<bool> cancelled = false;
  // A stop after 10 ms ends the minute-long work; the stoppable result is then empty.
  EXPECT_EQ(start(stopped_after(10ms, cancelled)).get(), std::nullopt);
  EXPECT_TRUE(cancelled) << "stopping cancels the work";

  cancelled = false;
  // The 10 ms sleep wins the race, which cancels stopped_after and with it the long work.
  auto outer = start(quav::test::race(stopped_after(60000ms, cancelled), sleep_for(10ms))).get();
  EXPECT_FALSE(outer.has_value());
  EXPECT_TRUE(cancelled) << "cancelling the caller cancels the work";

  auto stop = std::make_shared<quav::http::StopSource>();
  EXPECT_THROW(start(quav::http::run_stoppable(fails(), stop)).get(), std::runtime_error);
  // The same stop source is reused after a failed run. The run completes with a value, and a stop
  // requested after it has ended is not kept.
  auto done = start(quav::http::run_stoppable(sleep_for(0ms), stop)).get();
  EXPECT_TRUE(done.has_value());
  stop->request_stop();
  EXPECT_FALSE(stop->stop_requested()) << "a stop after the end does nothing";
}

TEST(Deadlines, RingInDeadlineOrderAndNeverForAnEndedEntry) {
  // Concurrency hint 1; the test runs the context on its own thread only.
  net::io_context io(1);
  auto executor = io.get_executor();
  auto& deadlines = quav::http::Deadlines::of(executor);
  auto now = quav::http::Deadlines::Clock::now();
  std::vector<std::string> rung;
  auto ring = [&rung](std::string name) { return [&rung, name] { rung.push_back(name); }; };
  // The timer is set for the first; a later, earlier deadline must move it.
  auto late = deadlines.add(now + 300ms, executor, ring("late"));
  auto ended = deadlines.add(now + 10ms, executor, ring("ended"));
  auto early = deadlines.add(now + 20ms, executor, ring("early"));
  // Ending the 10 ms entry before the context runs means it never rings, though its deadline
  // passes.
  ended.end();
  // 150 ms covers the 20 ms deadline but not the 300 ms one.
  io.run_for(150ms);
  EXPECT_EQ(rung, std::vector<std::string>{"early"}) << "the earliest rings long before the first";
  io.restart();
  // About 550 ms have now passed since `now`, past the 300 ms deadline.
  io.run_for(400ms);
  EXPECT_EQ(rung, (std::vector<std::string>{"early", "late"}));
}

TEST_F(Primitives, ChannelHoldsOneMessageAndServesSendersInArrivalOrder) {
  auto [sender, receiver] = make_page_channel();
  // An empty result means the channel took the message; a message that could not be delivered
  // comes back, as the next tests show.
  EXPECT_EQ(runner_.run(sender.send("first")), std::nullopt);
  std::vector<std::future<std::optional<PageMessage>>> waiting;
  // A send must not outlive its sending end.
  std::vector<PageSender> clones(2, sender);
  // One strand fixes the order the two senders arrive in.
  auto sender_strand = net::make_strand(runner_.io());
  for (int i = 0; i < 2; ++i)
    waiting.push_back(
        net::co_spawn(sender_strand, clones[i].send(i == 0 ? "second" : "third"), net::use_future));
  // "first" still fills the only place, so the send of "second" must still be waiting after 20 ms.
  EXPECT_EQ(waiting[0].wait_for(20ms), std::future_status::timeout) << "a full channel waits";
  EXPECT_EQ(runner_.run(receiver.receive()), "first");
  // try_receive does not wait; "second" must already be in the place that "first" freed.
  EXPECT_EQ(receiver.try_receive(), "second") << "a waiting message takes the freed place at once";
  EXPECT_EQ(runner_.run(receiver.receive()), "third");
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
  for (auto& send : waiting)
    EXPECT_EQ(send.get(), std::nullopt);
  clones.clear();
  { auto drop = std::move(sender); }
  EXPECT_EQ(runner_.run(receiver.receive()), std::nullopt) << "closed once every sender is gone";
}

TEST_F(Primitives, ChannelHandsMessagesBackOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_page_channel();
  EXPECT_EQ(runner_.run(sender.send("kept")), std::nullopt);
  PageSender clone(sender);
  auto waiting = start(clone.send("waiting"));
  // The sleep gives the second send time to block on the full channel before the receiver goes.
  std::this_thread::sleep_for(10ms);
  { auto drop = std::move(receiver); }
  EXPECT_EQ(waiting.get(), "waiting");
  EXPECT_EQ(runner_.run(sender.send("late")), "late");
}

TEST_F(Primitives, CancelledSendPostsNothing) {
  auto [sender, receiver] = make_page_channel();
  EXPECT_EQ(runner_.run(sender.send("first")), std::nullopt);
  // The race cancels the blocked send after 20 ms, while the channel still holds "first".
  auto posted = runner_.run(quav::test::race(sender.send("abandoned"), sleep_for(20ms)));
  EXPECT_FALSE(posted.has_value());
  EXPECT_EQ(runner_.run(receiver.receive()), "first");
  // "abandoned" was never posted, so the freed place takes "next".
  EXPECT_EQ(runner_.run(sender.send("next")), std::nullopt);
  EXPECT_EQ(runner_.run(receiver.receive()), "next");
}

} // namespace
