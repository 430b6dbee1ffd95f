#pragma once
// Work that something outside it can stop: a time limit, a client gone. Stopping cancels the
// work's pending operation and every later one, and the work is awaited to its end, so nothing
// of it is left running. Whatever stops it (a timer, a socket wait) is a plain completion
// handler, not a task of its own: this runs on every request.

#include "common/use_tuple.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <variant>

namespace quav::http {

// Shared by the work and whatever may stop it; used on the work's executor only.
class StopSource {
public:
  // Cancels the work once; does nothing after the work has ended.
  void request_stop() {
    if (stopped_ || ended_)
      return;
    stopped_ = true;
    signal_.emit(boost::asio::cancellation_type::terminal);
  }
  bool stop_requested() const { return stopped_; }
  bool ended() const { return ended_; }

private:
  template <typename T>
  friend boost::asio::awaitable<
      std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>>
      run_stoppable(boost::asio::awaitable<T>, std::shared_ptr<StopSource>);
  boost::asio::cancellation_signal signal_;
  bool stopped_ = false;
  bool ended_ = false;
  bool cancelled_ = false; // from outside, through the caller
};

// What run_stoppable() gives for work of type T: std::monostate stands for void.
template <typename T>
using StoppableResult = std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;

// The work's result, or nothing when `stop` was requested before it ended. An exception of the
// work that was not stopped is rethrown. Cancelling this cancels the work too, and ends with
// boost::system::system_error (operation_aborted).
template <typename T>
boost::asio::awaitable<StoppableResult<T>> run_stoppable(boost::asio::awaitable<T> work,
                                                         std::shared_ptr<StopSource> stop) {
  namespace net = boost::asio;
  auto executor = co_await net::this_coro::executor;
  // The work listens to `stop` alone, so this task's own cancellation is passed on by hand.
  auto own = co_await net::this_coro::cancellation_state;
  auto own_slot = own.slot();
  if (own_slot.is_connected())
    own_slot.assign([stop](net::cancellation_type) {
      stop->cancelled_ = true;
      stop->request_stop();
    });
  auto outcome = co_await net::co_spawn(
      executor, std::move(work), net::bind_cancellation_slot(stop->signal_.slot(), use_tuple));
  if (own_slot.is_connected())
    own_slot.clear();
  stop->ended_ = true;
  if (stop->cancelled_)
    throw boost::system::system_error(net::error::operation_aborted);
  if (stop->stopped_)
    co_return std::nullopt;
  if (auto error = std::get<0>(outcome))
    std::rethrow_exception(error);
  if constexpr (std::is_void_v<T>)
    co_return std::monostate{};
  else
    co_return std::move(std::get<1>(outcome));
}

} // namespace quav::http
