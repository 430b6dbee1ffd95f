#include "proxy/http/splice_relay.hpp"

#include "common/use_tuple.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <tuple>
#include <utility>

namespace quav::http {
namespace {

namespace net = boost::asio;
using boost::system::error_code;

// What the pipe holds at most: 64 pages. More lets the source run further ahead of a slow
// destination but costs kernel memory per relay; the default of 16 pages meets the kernel's
// wake-ups too often.
constexpr std::size_t pipe_capacity = 256 * 1024;

error_code last_error() { return {errno, boost::system::system_category()}; }

// One splice that never blocks; the bytes moved, or 0 with the error (would_block when one side
// has to be waited for, eof when the source has ended).
std::size_t splice_once(int from, int to, std::size_t most, error_code& ec) {
  for (;;) {
    const auto n = ::splice(from, nullptr, to, nullptr, most, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n > 0)
      return static_cast<std::size_t>(n);
    if (n == 0)
      ec = net::error::eof;
    else if (errno == EINTR)
      continue;
    else if (errno == EAGAIN || errno == EWOULDBLOCK)
      ec = net::error::would_block;
    else
      ec = last_error();
    return 0;
  }
}

} // namespace

std::optional<KernelPipe> KernelPipe::open() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    return std::nullopt;
  // A smaller pipe still works: the size is a wish.
  ::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(pipe_capacity));
  return KernelPipe(ends[0], ends[1]);
}

KernelPipe::KernelPipe(KernelPipe&& other) noexcept
    : ends_{std::exchange(other.ends_[0], -1), std::exchange(other.ends_[1], -1)} {}

KernelPipe::~KernelPipe() {
  for (int end : ends_)
    if (end >= 0)
      ::close(end);
}

net::awaitable<error_code> splice_relay(KernelPipe& pipe, net::ip::tcp::socket& from,
                                        net::ip::tcp::socket& to, std::uint64_t length,
                                        const WriteLimit& write_limit) {
  error_code ec;
  from.native_non_blocking(true, ec);
  if (!ec)
    to.native_non_blocking(true, ec);
  if (ec)
    co_return ec;
  std::uint64_t unread = length; // still to come from `from`
  std::size_t in_pipe = 0;       // taken from `from`, not yet by `to`
  while (unread != 0 || in_pipe != 0) {
    if (unread != 0) {
      const auto most =
          static_cast<std::size_t>(std::min<std::uint64_t>(unread, pipe_capacity - in_pipe));
      const auto n = most == 0 ? 0 : splice_once(from.native_handle(), pipe.write_end(), most, ec);
      unread -= n;
      in_pipe += n;
      if (ec == net::error::would_block && in_pipe == 0) {
        std::tie(ec) = co_await from.async_wait(net::socket_base::wait_read, quav::use_tuple);
        if (ec)
          co_return ec;
        continue;
      }
      // A full pipe is a wait for `to`, below.
      if (ec && ec != net::error::would_block)
        co_return ec;
      ec = {};
    }
    if (in_pipe == 0)
      continue;
    in_pipe -= splice_once(pipe.read_end(), to.native_handle(), in_pipe, ec);
    if (ec == net::error::would_block) {
      [[maybe_unused]] auto limit = write_limit();
      std::tie(ec) = co_await to.async_wait(net::socket_base::wait_write, quav::use_tuple);
    }
    if (ec)
      co_return ec;
  }
  co_return error_code{};
}

} // namespace quav::http
