#pragma once
// Runs coroutines for a test on a multi-threaded io_context and waits for their results. Each
// task runs on a strand of its own, as the program's tasks run on one-thread loops: a coroutine
// whose operations may complete on two threads at once can resume while it is still starting one.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>
#include <vector>

namespace quav::test {

class AsyncRunner {
public:
  explicit AsyncRunner(int threads = 4) {
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([this] { io_.run(); });
  }
  ~AsyncRunner() {
    work_.reset();
    io_.stop();
    for (auto& thread : threads_)
      thread.join();
  }
  AsyncRunner(const AsyncRunner&) = delete;
  AsyncRunner& operator=(const AsyncRunner&) = delete;

  template <class T> T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(boost::asio::make_strand(io_), std::move(task),
                                 boost::asio::use_future)
        .get();
  }

  boost::asio::io_context& io() { return io_; }

private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
};

} // namespace quav::test
