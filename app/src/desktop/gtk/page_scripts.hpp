#pragma once
// The scripts every web view gets: the global page object `window.__QUAV__` in the page's
// world, and a relay in an isolated world that passes its calls on together with the page's
// real address, which page scripts cannot forge.

#include <string>
#include <string_view>
#include <vector>

namespace quav::desktop::detail {

inline constexpr const char* bridge_world = "quav-bridge";
inline constexpr const char* bridge_handler = "quav";

std::string isolated_relay_script();
// `remote_origins`: the origins ("http://localhost:26104") whose pages may use the object in
// this window. The native side checks every call again.
std::string page_api_script(const std::vector<std::string>& remote_origins);
// A statement that delivers an event to the page's listeners.
std::string dispatch_event_script(std::string_view event, std::string_view payload_json);

} // namespace quav::desktop::detail
