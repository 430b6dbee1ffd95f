#include "shell/relay.hpp"

#include "shell/popup.hpp"

#include <boost/json/string.hpp>

#include <system_error>
#include <thread>

namespace quav::shell {
namespace {

// The window "main" goes to the tray; the menu item then offers to show it again.
bool hide_main_window(const desktop::AppHandle& app, const desktop::TrayHandle& tray) {
  auto main = app.get_window("main");
  if (!main)
    return false;
  auto hide_item = tray.get_item("hide");
  if (!hide_item || !hide_item->set_title("보이기"))
    return false;
  return main->hide().has_value();
}

bool start_popup_thread(const desktop::AppHandle& app, std::string script) {
  try {
    std::thread(open_popup_window, app, std::move(script)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

} // namespace

boost::system::result<void> emit_page_message(const desktop::AppHandle& app,
                                              std::string_view message) {
  return app.emit_all("rs2js", boost::json::string(message));
}

boost::asio::awaitable<void> forward_messages_to_page(desktop::AppHandle app,
                                                      desktop::TrayHandle tray,
                                                      proxy::PageReceiver receiver,
                                                      std::uint64_t port) {
  // A plain statement: GCC 12 miscompiles some awaits inside conditions.
  for (;;) {
    auto message = co_await receiver.receive();
    if (!message)
      co_return;
    if (message->text == "login-success") {
      if (!hide_main_window(app, tray))
        co_return;
    } else if (message->popup) {
      // Built from the request's fields: the text joins them unescaped and cannot be split back.
      if (!start_popup_thread(app, build_popup_script(port, *message->popup)))
        co_return;
    }
    if (!emit_page_message(app, message->text))
      co_return;
  }
}

} // namespace quav::shell
