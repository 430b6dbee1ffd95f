// Thousands of requests over the proxy's routes with client aborts, slow and failing upstream
// answers and time-outs, then a check that nothing was left behind: the gate answers at once,
// every waiting request was let go, nothing was forwarded after its time-out, and the heap is
// back to its size before the load. QUAV_SOAK_SECONDS sets the length of the load (default 50).

#include "path_script.hpp"
#include "raw_exchange.hpp"
#include "support/loopback_proxy.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace quav::soak {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

// Also given to the proxy as its request time-out, so both the 408 answers and the arrival bound
// follow from it.
constexpr auto request_timeout = 400ms;
// Time between the client's write and the server starting the request's clock.
constexpr auto scheduling_slack = 300ms;
// Each fast client has its own seed. run() adds one more client, the slow one, seeded with this
// count.
constexpr int client_count = 32;
// 2^21 = 2,097,152 ids. sent_ holds one time point per id, and clients stop once the ids are used
// up.
constexpr std::size_t id_capacity = 1 << 21;

enum class Action {
  fast,
  slow_body,
  reset,
  login,
  fail_key,
  popup_get,
  popup_post,
  not_found,
  abort,
  slow_head,
  hang
};

// statuses lists the acceptable answers; it is empty for aborts, whose answers are not checked.
struct Expect {
  std::string request;
  std::vector<int> statuses;
  std::string body; // checked on 200
};

// Unset gives 50 s; a value atoi cannot read gives 0 s.
std::chrono::seconds soak_length() {
  const char* text = std::getenv("QUAV_SOAK_SECONDS");
  return std::chrono::seconds(text ? std::atoi(text) : 50);
}

// malloc_trim(0) first hands free memory back, so the figure is bytes in use: uordblks in the
// arena plus hblkhd in mmapped blocks, as mallinfo2 reports them.
std::size_t heap_in_use() {
  malloc_trim(0);
  auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

class Load {
public:
  // sent_ is sized once for every possible id, so clients on any thread write into it without it
  // ever growing.
  Load(std::uint16_t port) : port_(port), sent_(id_capacity) {}

  // Runs the clients and one slow client (slow heads and hangs, which hold the gate) until
  // `deadline`, on `threads` threads.
  void run(Clock::duration length, int threads) {
    // Clients run concurrently on `threads` threads, and run() returns once every client has ended
    // and the loop has no work. next_id_ and the counters carry over from one call to the next.
    net::io_context io;
    auto deadline = Clock::now() + length;
    for (int i = 0; i < client_count; ++i)
      net::co_spawn(io, client(static_cast<unsigned>(i), deadline, false), net::detached);
    net::co_spawn(io, client(client_count, deadline, true), net::detached);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
      pool.emplace_back([&io] { io.run(); });
    for (auto& thread : pool)
      thread.join();
  }

  Clock::time_point sent_at(std::uint64_t id) const { return sent_[id]; }
  std::size_t requests() const { return next_id_; }
  std::size_t posting_requests() const { return posting_requests_; }
  std::size_t posted_answers() const { return posted_answers_; }
  std::size_t gated_passes() const { return gated_passes_; }
  std::vector<std::string> faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
  }

private:
  // Only requests sent straight to upstream paths carry the x-soak-id tag, so only they appear
  // among the upstream's arrivals. 408 is accepted wherever the proxy's 400 ms time-out may fire
  // first.
  Expect plan(Action action, std::uint64_t id, std::mt19937& random) {
    std::string tag = "x-soak-id: " + std::to_string(id) + "\r\n";
    // A random delay in [0, most] ms, inclusive.
    auto ms = [&](int most) {
      return std::to_string(std::uniform_int_distribution(0, most)(random));
    };
    switch (action) {
    case Action::fast:
      return {get_request("/fast", tag), {200, 408}, "okay"};
    case Action::slow_body:
      return {get_request("/slow-body?ms=" + ms(600), tag),
              {200, 408},
              std::string(slow_body_size, 'b')};
    case Action::reset:
      return {get_request("/reset", tag), {500, 408}, {}};
    case Action::login:
      return {get_request("/module/login"), {200, 408}, "Login Success!"};
    case Action::fail_key:
      return {get_request("/module/failKey"), {200, 408}, "Module Key Fail"};
    case Action::popup_get:
      return {get_request("/openpopup/view.do?id=" + std::to_string(id)),
              {200, 408},
              "{success: true}"};
    case Action::popup_post:
      // Content-Length 11 is the length of "a=1&b=x+y&c".
      return {"POST /openpopup/form.do HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 11\r\n\r\n"
              "a=1&b=x+y&c",
              {200, 408},
              "{success: true}"};
    case Action::not_found:
      return {get_request("/"), {404}, {}};
    case Action::abort:
      // The answer is never read: the client leaves after 0 to 600 ms, which may be before or
      // after the upstream's 0 to 300 ms delay ends.
      return {get_request("/slow-head?ms=" + ms(300), tag), {}, {}};
    case Action::slow_head:
      return {get_request("/slow-head?ms=" + ms(800), tag), {200, 408}, "okay"};
    case Action::hang:
      return {get_request("/hang", tag), {408}, {}};
    }
    return {};
  }

  // The slow client picks slow_head 70% of the time and hang otherwise. The others draw uniformly
  // from 12 entries, so fast comes one time in three and each other action one time in twelve.
  static Action pick(std::mt19937& random, bool slow) {
    if (slow)
      return std::bernoulli_distribution(0.7)(random) ? Action::slow_head : Action::hang;
    static constexpr Action mix[] = {Action::fast,       Action::fast,      Action::fast,
                                     Action::fast,       Action::slow_body, Action::reset,
                                     Action::login,      Action::fail_key,  Action::popup_get,
                                     Action::popup_post, Action::not_found, Action::abort};
    return mix[std::uniform_int_distribution<std::size_t>(0, std::size(mix) - 1)(random)];
  }

  net::awaitable<void> client(unsigned seed, Clock::time_point deadline, bool slow) {
    std::mt19937 random(seed);
    // next_id_++ is atomic, so ids are unique across clients and threads. The seed fixes each
    // client's sequence of random draws.
    while (Clock::now() < deadline && next_id_ < id_capacity)
      co_await one_request(pick(random, slow), next_id_++, random);
  }

  net::awaitable<void> one_request(Action action, std::uint64_t id, std::mt19937& random) {
    // Several clients can pass the loop's check before any of them increments, so an id may reach
    // id_capacity. Such a request is dropped rather than written past the end of sent_.
    if (id >= id_capacity)
      co_return;
    auto expect = plan(action, id, random);
    // These are the routes the test counts as able to post a page message.
    bool posts = action == Action::login || action == Action::fail_key ||
                 action == Action::popup_get || action == Action::popup_post;
    posting_requests_ += posts;
    ExchangeOptions options;
    if (action == Action::abort)
      options.abort_after =
          std::chrono::milliseconds(std::uniform_int_distribution(0, 600)(random));
    // Taken just before the exchange starts; the arrival check measures from here.
    sent_[id] = Clock::now();
    auto answer = co_await exchange(port_, expect.request, options);
    if (action == Action::abort)
      co_return;
    bool known = std::find(expect.statuses.begin(), expect.statuses.end(), answer.status) !=
                 expect.statuses.end();
    // The body is compared only on a 200 answer.
    if (!known || (answer.status == 200 && answer.body != expect.body))
      fault("request " + std::to_string(id) + " (" + expect.request.substr(0, 40) +
            "...) answered " + std::to_string(answer.status) + " " + answer.body.substr(0, 40));
    // Only 200 answers on posting routes count, giving the lower bound for page messages.
    posted_answers_ += posts && answer.status == 200;
    // Counts fast and slow-body requests that got through the proxy with a 200.
    gated_passes_ +=
        answer.status == 200 && (action == Action::fast || action == Action::slow_body);
  }

  void fault(std::string text) {
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(text));
  }

  std::uint16_t port_;
  std::vector<Clock::time_point> sent_;
  std::atomic<std::uint64_t> next_id_ = 0;
  std::atomic<std::size_t> posting_requests_ = 0;
  std::atomic<std::size_t> posted_answers_ = 0;
  std::atomic<std::size_t> gated_passes_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> faults_;
};

// Runs exchange() with default options on a loop of its own and waits for the answer.
Answer ask(std::uint16_t port, std::string request) {
  net::io_context io;
  auto answer = net::co_spawn(io, exchange(port, std::move(request)), net::use_future);
  io.run();
  return answer.get();
}

TEST(Soak, RoutesStaySoundUnderAbortsResetsSlowAnswersAndTimeouts) {
  // Sized for every id, so noting an arrival never allocates during the load.
  Arrivals arrivals(id_capacity);
  test::UpstreamServer upstream(path_script(&arrivals));
  upstream.stop_recording();
  test::LoopbackProxyOptions options;
  options.threads = 4;
  options.keep_page_messages = false;
  options.server.request_timeout = request_timeout;
  test::LoopbackProxy proxy(upstream.authority(), options);
  ASSERT_EQ(ask(proxy.port(), get_request("/module/login")).status, 200);

  // A short round first brings pools and buffers to their working size.
  Load load(proxy.port());
  // A two-second warm-up on two threads, then a 700 ms pause (time-out plus slack) so abandoned
  // work ends before the heap is measured.
  load.run(2s, 2);
  std::this_thread::sleep_for(request_timeout + scheduling_slack);
  auto heap_before = heap_in_use();

  load.run(soak_length(), 2);
  // Work abandoned by the clients ends within one time-out.
  std::this_thread::sleep_for(request_timeout + scheduling_slack);

  for (const auto& fault : load.faults())
    ADD_FAILURE() << fault;
  EXPECT_GT(load.gated_passes(), 0u);
  // The bounds are at least one page message per 200 answer on a posting route, and at most one
  // per posting request.
  EXPECT_GE(proxy.page_messages(), load.posted_answers());
  EXPECT_LE(proxy.page_messages(), load.posting_requests());

  for (const auto& arrival : arrivals.list()) {
    // A request held longer than the 400 ms time-out should never reach the upstream; with 300 ms
    // of slack the bound is 700 ms.
    auto waited = arrival.at - load.sent_at(arrival.id);
    EXPECT_LE(waited, request_timeout + scheduling_slack)
        << "request " << arrival.id << " reached the upstream "
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
        << " ms after it was sent";
  }

  // The lock is free: each of these passes the gate or takes the lock within its time-out.
  EXPECT_EQ(ask(proxy.port(), get_request("/fast")).status, 200);
  EXPECT_EQ(ask(proxy.port(), get_request("/module/login")).status, 200);
  EXPECT_EQ(ask(proxy.port(), get_request("/openpopup/after")).status, 200);
  EXPECT_EQ(ask(proxy.port(), get_request("/fast")).status, 200);

#if !defined(__SANITIZE_ADDRESS__)
  auto heap_after = heap_in_use();
  // Growth of up to 4 MiB (4,194,304 bytes) over the warmed-up heap is allowed, however many
  // requests ran.
  EXPECT_LT(heap_after, heap_before + 4 * 1024 * 1024)
      << "heap grew from " << heap_before << " to " << heap_after << " bytes over "
      << load.requests() << " requests";
#endif
  std::printf("soak: %zu requests, %zu gated passes, %zu page messages\n", load.requests(),
              load.gated_passes(), proxy.page_messages());
}

} // namespace
} // namespace quav::soak
