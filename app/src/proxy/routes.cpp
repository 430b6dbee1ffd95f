#include "proxy/routes.hpp"

#include "proxy/host_rewrite.hpp"
#include "proxy/http/responses.hpp"
#include "proxy/http/timeout.hpp"
#include "proxy/login_gate.hpp"
#include "proxy/popup_routes.hpp"
#include "proxy/signal_routes.hpp"

#include <functional>

namespace quav::proxy {

http::net::awaitable<http::Response> timeout_to_status(boost::system::error_code) {
  co_return http::empty_response(boost::beast::http::status::request_timeout);
}

http::Router build_proxy_router(std::shared_ptr<ProxyState> state, http::Service api_forwarder,
                                http::Service catch_all_forwarder, const PageSender& sender,
                                std::chrono::steady_clock::duration request_timeout) {
  // Each placement copies its layer, and with it a handle on the state.
  const http::Layer gate = std::bind_front(require_login, state);
  const http::Layer rewrite = std::bind_front(rewrite_host_and_cookies, state);
  const http::Layer module_key = std::bind_front(add_module_key_header, state);

  // Path, methods, layers outermost first. Every request meets the time-out before them; a path
  // that matches no route is answered 404 inside the time-out only.
  http::Router router;
  router.route("/module/login", http::any(login_route_closure(sender, state)))
      .route("/module/failKey", http::any(fail_key_route_closure(sender)))
      .route("/openpopup/*catch_all",
             http::get(open_popup_route(sender))
                 .on(boost::beast::http::verb::post, open_popup_post_route(sender)),
             {gate})
      .route("/api/*catch_all", http::any(std::move(api_forwarder)), {rewrite, gate, module_key})
      .route("/*catch_all", http::any(std::move(catch_all_forwarder)), {rewrite, gate})
      .wrap(http::timeout_layer(request_timeout, timeout_to_status));
  return router;
}

} // namespace quav::proxy
