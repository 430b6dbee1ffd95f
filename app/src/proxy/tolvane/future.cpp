/*
 * Holds one forwarded request's outcome as a pending awaitable, a ready error, or a spent marker.
 * `poll` swaps in the spent marker before it looks at the old state, so the result is handed out
 * once and a second call finds nothing but the abort.
 */
#include "proxy/tolvane/future.hpp"

#include <cstdio>
#include <cstdlib>

namespace tolvane {
namespace {

// Wraps an error in a coroutine so that both branches of `poll` return the same awaitable type.
net::awaitable<ForwardResult> ready(ForwardError error) { co_return error; }

} // namespace

RevProxyFuture RevProxyFuture::awaiting(net::awaitable<ForwardResult> pending) {
  return RevProxyFuture(std::move(pending));
}

RevProxyFuture RevProxyFuture::failed(ForwardError error) {
  return RevProxyFuture(std::move(error));
}

net::awaitable<ForwardResult> RevProxyFuture::poll() {
  State state = std::exchange(state_, Spent{});
  if (auto* pending = std::get_if<net::awaitable<ForwardResult>>(&state))
    return std::move(*pending);
  if (auto* error = std::get_if<ForwardError>(&state))
    return ready(std::move(*error));
  std::fputs("RevProxyFuture::poll() is called after ready\n", stderr);
  std::abort();
}

} // namespace tolvane
