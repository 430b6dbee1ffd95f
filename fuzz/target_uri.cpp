// The forwarder's target on arbitrary request targets: it never crashes, and a target it builds
// is in origin form, a path of visible characters without a fragment; an origin-form target
// without a fragment is kept byte for byte.

#include "proxy/tolvane/forwarder.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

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
  if (!tolvane::build_target_uri(request)) {
    require(request.head.target() == target);
    return 0;
  }
  const auto built = request.head.target();
  require(!built.empty() && built.front() == '/');
  require(std::all_of(built.begin(), built.end(),
                      [](char c) { return c > 0x20 && c < 0x7f && c != '#'; }));
  if (target.starts_with('/') && target.find('#') == std::string_view::npos)
    require(built == target);
  require(request.head["x-kept"] == "1");
  return 0;
}
