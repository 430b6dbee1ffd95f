#pragma once
// Popup requests from the page-message channel become popup windows on "popup.html".

#include "desktop/app.hpp"
#include "proxy/page_message.hpp"

#include <cstdint>
#include <string>

namespace quav::shell {

// The popup window's initialisation script: it sets window.__POPUP_REQUEST__ {port, host,
// method, uri, body} from the popup request, the uri without its first "/openpopup".
std::string build_popup_script(std::uint64_t port, const proxy::PopupRequest& request);

// Closes the popup window of one label and builds the other on "popup.html". Blocks on the
// event loop: run it on a thread of its own.
void open_popup_window(desktop::AppHandle app, std::string script);

} // namespace quav::shell
