#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quav {

// The completion token of a coroutine that wants an operation's error as a value, not thrown:
// `auto [ec, n] = co_await socket.async_read_some(buffer, use_tuple);`
inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

} // namespace quav
