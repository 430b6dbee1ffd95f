#pragma once
// Relays bytes from one socket to another through a pipe with splice(2): the kernel moves them
// without a copy through user space, and the source's next bytes arrive while the destination
// takes the last ones.

#include "proxy/http/deadlines.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace quav::http {

// A pipe's two ends, closed with it.
class KernelPipe {
public:
  // None when no pipe can be had (descriptors short).
  static std::optional<KernelPipe> open();
  KernelPipe(KernelPipe&& other) noexcept;
  KernelPipe& operator=(KernelPipe&&) = delete;
  ~KernelPipe();

  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }

private:
  KernelPipe(int read_end, int write_end) : ends_{read_end, write_end} {}
  int ends_[2];
};

// Started when a write has to wait for the destination, and kept until the wait ends.
using WriteLimit = std::function<Deadlines::Entry()>;

// Moves `length` bytes from `from` to `to` through `pipe`, which must be empty. Returns the
// error that stopped it short: net::error::eof when `from` ended first. Either socket may be
// closed meanwhile to end it.
boost::asio::awaitable<boost::system::error_code>
splice_relay(KernelPipe& pipe, boost::asio::ip::tcp::socket& from, boost::asio::ip::tcp::socket& to,
             std::uint64_t length, const WriteLimit& write_limit);

} // namespace quav::http
