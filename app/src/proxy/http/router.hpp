#pragma once
// Routes requests by path and method to services, with layers around them.
//
// Paths are static ("/module/login") or end in a wildcard segment ("/api/*catch_all") that takes
// the rest of the path, one character or more. A static route beats a wildcard route, and a
// longer wildcard prefix beats a shorter one.

#include "proxy/http/message.hpp"

#include <any>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quav::http {

// The handlers of one path, by method. A HEAD request without a HEAD handler goes to the GET
// handler; a method without a handler is answered 405 with an Allow header.
class MethodRouter {
public:
  MethodRouter& on(beast::http::verb method, Service handler);
  MethodRouter& on_any(Service handler);

  // Adds the handlers of `other`; a method may be taken only once.
  void merge(MethodRouter other);

  // One service that dispatches by method, 405 included.
  Service into_service() const;

private:
  std::vector<std::pair<beast::http::verb, Service>> handlers_;
  std::optional<Service> any_;
};

MethodRouter get(Service handler);
MethodRouter post(Service handler);
MethodRouter any(Service handler);

class Router {
public:
  // Adds `methods` at `path`; a path already present gains the new methods. Add all methods of
  // a path before the layers that should wrap them.
  Router& route(std::string_view path, MethodRouter methods);
  // A service that takes every method at `path`.
  Router& route_service(std::string_view path, Service service);

  // Wraps every route present now (its 405 answer included), not routes added later and not
  // the not-found answer. A layer added later runs outside the ones added before.
  Router& layer(Layer layer);
  // Wraps the whole router, the not-found answer included.
  Router& wrap(Layer layer);

  // Takes the routes of `other`, which must not share a path with this router. Router-wide
  // layers of `other` keep wrapping its own routes only.
  Router& merge(Router other);

  // Shared state kept alive by the router and readable by type.
  template <typename State> Router& with_state(std::shared_ptr<State> state) {
    state_ = std::move(state);
    return *this;
  }
  template <typename State> std::shared_ptr<State> state() const {
    auto held = std::any_cast<std::shared_ptr<State>>(&state_);
    return held ? *held : nullptr;
  }

  // The request service of the whole router. The router may be dropped afterwards.
  Service into_service() const;

private:
  struct Route {
    MethodRouter methods;
    std::vector<Layer> layers;
  };

  Route& route_at(std::string_view path);
  void add_route(std::string path, Route route);

  std::vector<std::pair<std::string, Route>> routes_;
  std::vector<Layer> wrappers_;
  std::any state_;
};

// Wraps `inner` in `layer`: the layer gets each request with `inner` as its rest of the chain.
Service apply_layer(Layer layer, Service inner);

// The path of a request target: origin form up to "?", the path of an absolute form, or
// nothing for other forms.
std::string_view target_path(std::string_view target);

} // namespace quav::http
