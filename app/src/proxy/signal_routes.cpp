/*
 * Handles the two signal routes. Each one posts one message to the page through the sender and
 * prints a line when the message comes back handed back. It then answers 200 with fixed text. The
 * closures copy the sender and state into each call, so every request's coroutine holds its own
 * handles.
 */
#include "proxy/signal_routes.hpp"

#include "common/print_line.hpp"
#include "proxy/http/responses.hpp"

namespace quav::proxy {

using boost::beast::http::status;

http::net::awaitable<http::Response> handle_module_login(http::Request, PageSender sender,
                                                         std::shared_ptr<ProxyState> state) {
  // Named first: GCC 12 miscompiles a temporary string built inside the co_await expression.
  PageMessage message("login-success");
  auto handed_back = co_await sender.send(std::move(message));
  // A handed-back message is only printed. The login still sets the flag and answers success.
  if (handed_back)
    print_line("Error sending login-success message");
  {
    // The block releases the lock before the response is built, so the flag's lock is held only
    // for the write.
    auto logged_in = co_await state->logged_in.lock();
    *logged_in = true;
  }
  co_return http::text_response(status::ok, "Login Success!");
}

http::net::awaitable<http::Response> handle_module_fail_key(PageSender sender) {
  PageMessage message("key-fail");
  auto handed_back = co_await sender.send(std::move(message));
  if (handed_back)
    print_line("Module Key Fail");
  co_return http::text_response(status::ok, "Module Key Fail");
}

http::Service login_route_closure(PageSender sender, std::shared_ptr<ProxyState> state) {
  return [sender = std::move(sender), state = std::move(state)](http::Request request) {
    return handle_module_login(std::move(request), sender, state);
  };
}

http::Service fail_key_route_closure(PageSender sender) {
  return [sender = std::move(sender)](http::Request) { return handle_module_fail_key(sender); };
}

} // namespace quav::proxy
