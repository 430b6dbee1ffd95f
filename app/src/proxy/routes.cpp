#include "proxy/routes.hpp"

#include "proxy/host_rewrite.hpp"
#include "proxy/http/responses.hpp"
#include "proxy/http/timeout.hpp"
#include "proxy/login_gate.hpp"
#include "proxy/popup_routes.hpp"
#include "proxy/signal_routes.hpp"

namespace quav::proxy {

namespace {

using StateLayer = http::net::awaitable<http::Response> (*)(std::shared_ptr<ProxyState>,
                                                            http::Request, http::Service);

// Each placement of a layer holds its own handle on the state.
http::Layer placed(StateLayer layer, std::shared_ptr<ProxyState> state) {
  return [layer, state = std::move(state)](http::Request request, http::Service next) {
    return layer(state, std::move(request), std::move(next));
  };
}

} // namespace

http::net::awaitable<http::Response> timeout_to_status(boost::system::error_code) {
  co_return http::empty_response(boost::beast::http::status::request_timeout);
}

http::Router build_proxy_router(std::shared_ptr<ProxyState> state, http::Service api_forwarder,
                                http::Service catch_all_forwarder, const PageSender& sender,
                                std::chrono::steady_clock::duration request_timeout) {
  http::Router api;
  api.route_service("/api/*catch_all", std::move(api_forwarder));
  http::Router catch_all;
  catch_all.route_service("/*catch_all", std::move(catch_all_forwarder));

  http::Router signals;
  signals.route("/module/login", http::any(login_route_closure(sender, state)))
      .route("/module/failKey", http::any(fail_key_route_closure(sender)));

  catch_all.layer(placed(require_login, state)).layer(placed(rewrite_host_and_cookies, state));
  api.layer(placed(add_module_key_header, state))
      .layer(placed(require_login, state))
      .layer(placed(rewrite_host_and_cookies, state));

  http::Router popup;
  popup.route("/openpopup/*catch_all", http::get(open_popup_route(sender)))
      .route("/openpopup/*catch_all", http::post(open_popup_post_route(sender)))
      .layer(placed(require_login, state));

  signals.merge(std::move(catch_all)).merge(std::move(api)).merge(std::move(popup));
  signals.wrap(http::timeout_layer(request_timeout, timeout_to_status));
  signals.with_state(std::move(state));
  return signals;
}

} // namespace quav::proxy
