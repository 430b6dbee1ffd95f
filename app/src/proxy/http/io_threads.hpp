#pragma once
// Event loops of one thread each. A connection served on one of them never has its work handed
// between threads, which on loopback costs more than the work itself.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <thread>
#include <vector>

namespace quav::http {

class IoThreads {
public:
  // At least one loop.
  explicit IoThreads(unsigned count);
  // Stops every loop and drops the work still queued on any of them before destroying one, so
  // that work may still close sockets that belong to another loop.
  ~IoThreads();
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  // The loops' executors, in a fixed order.
  std::vector<boost::asio::any_io_executor> executors() const;

private:
  struct Loop;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<std::thread> threads_;
};

} // namespace quav::http
