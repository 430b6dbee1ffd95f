#pragma once
// Routes requests by path and method to services, with layers around them.
//
// Paths are static ("/module/login") or end in a wildcard segment ("/api/*catch_all") that takes
// the rest of the path, one character or more. A static route beats a wildcard route, and a
// longer wildcard prefix beats a shorter one.

#include "proxy/http/message.hpp"

#include <cstddef>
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

  // One service that dispatches by method, 405 included.
  Service into_service() const;

private:
  std::vector<std::pair<beast::http::verb, Service>> handlers_;
  std::optional<Service> any_;
};

MethodRouter get(Service handler);
MethodRouter any(Service handler);

class Router {
public:
  // Adds `methods` at `path` inside `layers`, outermost first. They wrap this route only, its
  // 405 answer included. A path is routed once.
  Router& route(std::string_view path, MethodRouter methods, std::vector<Layer> layers = {});

  // Wraps the whole router, the not-found answer included. A later call runs outside.
  Router& wrap(Layer layer);

  // The request service of the whole router. The router may be dropped afterwards.
  Service into_service() const;

private:
  struct Route {
    std::string path;
    Service service; // its layers applied
  };

  std::vector<Route> routes_;
  std::vector<Layer> wrappers_;
};

// Wraps `inner` in `layer`: the layer gets each request with `inner` as its rest of the chain.
Service apply_layer(Layer layer, Service inner);

// The path of a request target: origin form up to "?", the path of an absolute form, or
// nothing for other forms.
std::string_view target_path(std::string_view target);

} // namespace quav::http
