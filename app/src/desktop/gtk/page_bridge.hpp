#pragma once
// Calls from the global page object: commands, window creation and closing, and opening
// an address with the system's default handler. Access is decided here from the page's
// address that the isolated-world relay reports and the window's label.

#include "desktop/gtk/app_state.hpp"

namespace quav::desktop::detail {

void connect_page_bridge(const std::shared_ptr<AppState>& state,
                         const std::shared_ptr<WindowRecord>& record,
                         WebKitUserContentManager* ucm);

} // namespace quav::desktop::detail
