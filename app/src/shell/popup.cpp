/*
 * Opens a new popup on popup.html and alternates labels. An open "popup" is closed and the new
 * window is "popup2"; otherwise an open "popup2" is closed and the new one is "popup".
 */
#include "shell/popup.hpp"

#include "common/print_line.hpp"

namespace quav::shell {

void open_popup_window(desktop::AppHandle app, std::string script) {
  std::string label = "popup";
  if (auto popup = app.get_window("popup")) {
    // When closing fails, no new window is built.
    if (!popup->close())
      return;
    label = "popup2";
  } else if (auto popup2 = app.get_window("popup2")) {
    if (!popup2->close())
      return;
  }

  auto built = desktop::WindowBuilder(app, label, desktop::AppPage{"popup.html"})
                   .inner_size(1350, 780)
                   .initialization_script(std::move(script))
                   .title("뮤레딘 팝업")
                   .build();
  if (!built)
    print_line("popup window " + label + " not opened: " + built.error().message());
}

} // namespace quav::shell
