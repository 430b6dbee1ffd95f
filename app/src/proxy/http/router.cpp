/*
 * Builds request services from path and method tables. MethodRouter freezes one handler per verb,
 * plus an optional fallback, into a service. Router stores each route already wrapped in its own
 * layers. Its into_service splits the routes into an exact-match map and a longest-first list of
 * wildcard prefixes, then wraps the dispatcher in the router-wide layers. Duplicate or malformed
 * routes throw std::invalid_argument while the table is built.
 */
#include "proxy/http/router.hpp"

#include "proxy/http/responses.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cassert>
#include <map>
#include <memory>
#include <stdexcept>

namespace quav::http {

namespace http = beast::http;

namespace {

bool is_wildcard(std::string_view path) {
  auto slash = path.rfind('/');
  return slash != std::string_view::npos && path.substr(slash + 1).starts_with('*');
}

// "/api/*catch_all" -> "/api/"
std::string_view wildcard_prefix(std::string_view path) {
  return path.substr(0, path.rfind('/') + 1);
}

void check_pattern(std::string_view path) {
  if (!path.starts_with('/'))
    throw std::invalid_argument("route path must begin with '/': " + std::string(path));
  auto star = path.find('*');
  if (star != std::string_view::npos && (path[star - 1] != '/' || !is_wildcard(path) ||
                                         path.find('/', star) != std::string_view::npos))
    throw std::invalid_argument("a wildcard must be the last segment: " + std::string(path));
}

std::string allow_header(const std::vector<std::pair<http::verb, Service>>& handlers) {
  bool has_head = std::any_of(handlers.begin(), handlers.end(),
                              [](const auto& h) { return h.first == http::verb::head; });
  std::string allow;
  for (const auto& [method, handler] : handlers) {
    if (!allow.empty())
      allow += ',';
    allow += http::to_string(method);
    // HEAD is listed right after GET unless a HEAD handler exists and is listed on its own. For
    // GET and POST handlers the result is "GET,HEAD,POST".
    if (method == http::verb::get && !has_head)
      allow += ",HEAD";
  }
  return allow;
}

} // namespace

MethodRouter& MethodRouter::on(http::verb method, Service handler) {
  for (const auto& taken : handlers_)
    if (taken.first == method)
      throw std::invalid_argument("method routed twice: " + std::string(http::to_string(method)));
  handlers_.emplace_back(method, std::move(handler));
  return *this;
}

MethodRouter& MethodRouter::on_any(Service handler) {
  if (any_)
    throw std::invalid_argument("every-method handler routed twice");
  any_ = std::move(handler);
  return *this;
}

Service MethodRouter::into_service() const {
  // Copies are captured so the service never refers back to this MethodRouter.
  auto handlers = handlers_;
  auto fallback = any_;
  auto allow = allow_header(handlers_);
  return [handlers, fallback, allow](Request request) -> net::awaitable<Response> {
    auto method = request.head.method();
    auto find = [&](http::verb wanted) {
      return std::find_if(handlers.begin(), handlers.end(),
                          [wanted](const auto& h) { return h.first == wanted; });
    };
    auto match = find(method);
    // The GET handler receives the request still marked HEAD.
    if (match == handlers.end() && method == http::verb::head)
      match = find(http::verb::get);
    if (match != handlers.end())
      co_return co_await match->second(std::move(request));
    if (fallback)
      co_return co_await (*fallback)(std::move(request));
    auto response = empty_response(http::status::method_not_allowed);
    response.head.set(http::field::allow, allow);
    co_return response;
  };
}

MethodRouter get(Service handler) { return MethodRouter().on(http::verb::get, std::move(handler)); }
MethodRouter any(Service handler) { return MethodRouter().on_any(std::move(handler)); }

Router& Router::route(std::string_view path, MethodRouter methods, std::vector<Layer> layers) {
  for (const auto& taken : routes_)
    if (taken.path == path)
      throw std::invalid_argument("path routed twice: " + std::string(path));
  check_pattern(path);
  auto service = methods.into_service();
  // Walking backwards applies the last layer first, so layers[0] ends up outermost and sees each
  // request first.
  for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer)
    service = apply_layer(std::move(*layer), std::move(service));
  routes_.push_back(Route{std::string(path), std::move(service)});
  return *this;
}

Router& Router::wrap(Layer layer) {
  wrappers_.push_back(std::move(layer));
  return *this;
}

Service apply_layer(Layer layer, Service inner) {
  // A layer takes its next service by value. It gets a handle on the shared inner chain, which
  // copies without allocating, not a copy of the chain with every service nested in it.
  // These calls only pass the request on: taken by reference, it is not moved once more here.
  auto shared = std::make_shared<const Service>(std::move(inner));
  Service next = [shared](Request&& request) { return (*shared)(std::move(request)); };
  return [layer = std::move(layer), next = std::move(next)](Request&& request) {
    return layer(std::move(request), next);
  };
}

std::string_view target_path(std::string_view target) {
  // Without '?', find returns npos and the whole target is kept.
  if (target.starts_with('/'))
    return target.substr(0, target.find('?'));
  auto absolute = boost::urls::parse_absolute_uri(target);
  // A target that is not an absolute URI, such as "*", yields an empty path. No exact route is
  // empty and no prefix is shorter than it, so the request gets 404.
  if (!absolute)
    return {};
  auto path = absolute->encoded_path();
  return std::string_view(path.data(), path.size());
}

Service Router::into_service() const {
  struct Table {
    std::map<std::string, Service, std::less<>> exact;
    // Longest prefix first.
    std::vector<std::pair<std::string, Service>> prefixed;
  };
  // Shared so that every copy of the service uses one table and nothing refers back to the Router.
  auto table = std::make_shared<Table>();
  for (const auto& [path, service] : routes_) {
    if (is_wildcard(path))
      table->prefixed.emplace_back(std::string(wildcard_prefix(path)), service);
    else
      table->exact.emplace(path, service);
  }
  std::stable_sort(table->prefixed.begin(), table->prefixed.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });

  Service dispatch = [table](Request request) -> net::awaitable<Response> {
    auto path = target_path(request.head.target());
    if (auto exact = table->exact.find(path); exact != table->exact.end())
      co_return co_await exact->second(std::move(request));
    for (const auto& [prefix, service] : table->prefixed)
      if (path.size() > prefix.size() && path.starts_with(prefix))
        co_return co_await service(std::move(request));
    co_return empty_response(http::status::not_found);
  };
  // Each later wrapper encloses the earlier ones and so runs outside them.
  for (const auto& wrapper : wrappers_)
    dispatch = apply_layer(wrapper, std::move(dispatch));
  return dispatch;
}

} // namespace quav::http
