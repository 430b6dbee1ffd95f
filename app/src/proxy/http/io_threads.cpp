/*
 * Runs one single-threaded io_context per thread, and a work guard keeps each run() from returning
 * while idle. Destruction first releases every guard, stops every loop and joins every thread.
 * Only then does it shut each context down, so queued handlers are destroyed while all loops still
 * exist.
 */
#include "proxy/http/io_threads.hpp"

#include <algorithm>
#include <optional>

namespace quav::http {

namespace net = boost::asio;

struct IoThreads::Loop {
  // An io_context whose queued work can be dropped ahead of its destruction.
  struct Context : net::io_context {
    // A concurrency hint of 1 tells Asio that only one thread runs this context.
    Context() : net::io_context(1) {}
    using net::io_context::shutdown;
  };
  Context context;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work{
      context.get_executor()};
};

IoThreads::IoThreads(unsigned count) {
  // A count of 0 still yields one loop.
  for (unsigned i = 0; i < std::max(1u, count); ++i)
    loops_.push_back(std::make_unique<Loop>());
  for (auto& loop : loops_)
    threads_.emplace_back([&context = loop->context] { context.run(); });
}

IoThreads::~IoThreads() {
  for (auto& loop : loops_) {
    loop->work.reset();
    loop->context.stop();
  }
  for (auto& thread : threads_)
    thread.join();
  for (auto& loop : loops_)
    loop->context.shutdown();
}

std::vector<net::any_io_executor> IoThreads::executors() const {
  std::vector<net::any_io_executor> result;
  for (const auto& loop : loops_)
    result.emplace_back(loop->context.get_executor());
  return result;
}

} // namespace quav::http
