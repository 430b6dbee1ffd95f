// The forwarder's target URI on arbitrary request targets: it never crashes, and a target it
// builds carries the forwarder's scheme and authority, then a path of visible characters without
// a fragment; an origin-form target without a fragment is kept byte for byte.

#include "proxy/tolvane/target_uri.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr std::string_view scheme = "https";
constexpr std::string_view authority = "127.0.0.1:29401";

void require(bool holds) {
  if (!holds)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view target(reinterpret_cast<const char*>(data), size);
  quav::http::Request request;
  request.head.target(target);
  request.head.set("x-kept", "1");
  if (!tolvane::build_target_uri(request, scheme, authority)) {
    require(request.head.target() == target);
    return 0;
  }
  std::string built(request.head.target());
  auto parts = tolvane::split_target_uri(built);
  require(parts.scheme == scheme);
  require(parts.authority == authority);
  require(!parts.path_and_query.empty() && parts.path_and_query.front() == '/');
  require(std::all_of(parts.path_and_query.begin(), parts.path_and_query.end(),
                      [](char c) { return c > 0x20 && c < 0x7f && c != '#'; }));
  if (target.starts_with('/') && target.find('#') == std::string_view::npos)
    require(parts.path_and_query == target);
  require(request.head["x-kept"] == "1");
  return 0;
}
