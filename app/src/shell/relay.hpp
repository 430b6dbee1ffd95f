#pragma once
// The shell's end of the page-message channel: each message becomes window effects and the
// page event "rs2js".

#include "desktop/app.hpp"
#include "desktop/tray.hpp"
#include "proxy/page_channel.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <cstdint>
#include <string_view>

namespace quav::shell {

// Handles the messages in arrival order until the channel closes (or a window, tray or
// event operation fails, which only happens once the event loop has ended).
boost::asio::awaitable<void> forward_messages_to_page(desktop::AppHandle app,
                                                      desktop::TrayHandle tray,
                                                      proxy::PageReceiver receiver,
                                                      std::uint64_t port);

// Emits "rs2js" with the message as a JSON string to every window.
boost::system::result<void> emit_page_message(const desktop::AppHandle& app,
                                              std::string_view message);

} // namespace quav::shell
