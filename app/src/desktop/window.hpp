#pragma once
// Windows by label. Handles are safe to copy to any thread; every operation runs on the
// event-loop thread. Called from another thread, an operation with an answer (is_visible) hops
// there and waits for it; the others are queued there and return at once.

#include <boost/system/result.hpp>

#include <memory>
#include <string>
#include <variant>

namespace quav::desktop {

namespace detail {
struct AppState;
}
class AppHandle;

// An embedded page, by its path in the asset table ("index.html").
struct AppPage {
  std::string path;
};
struct ExternalUrl {
  std::string url;
};
using WindowUrl = std::variant<AppPage, ExternalUrl>;

class Window {
public:
  Window(std::shared_ptr<detail::AppState> state, std::string label);

  const std::string& label() const { return label_; }
  boost::system::result<bool> is_visible() const;
  boost::system::result<void> show() const;
  boost::system::result<void> hide() const;
  // Asks the window to close: the close-request event runs (and may prevent it) on the
  // event loop later; until the window is gone its label stays taken. A request while an
  // earlier one is still pending does nothing.
  boost::system::result<void> close() const;
  AppHandle app_handle() const;

private:
  std::shared_ptr<detail::AppState> state_;
  std::string label_;
};

class WindowBuilder {
public:
  WindowBuilder(const AppHandle& app, std::string label, WindowUrl url);

  WindowBuilder& title(std::string title);
  WindowBuilder& inner_size(int width, int height);
  // Runs at document start of every page the window loads, before the page's scripts.
  WindowBuilder& initialization_script(std::string script);

  // Registers the label at once and leaves the creation of the window to the event loop;
  // Error::label_taken while a window with that label is registered.
  boost::system::result<Window> build();

private:
  std::shared_ptr<detail::AppState> state_;
  std::string label_;
  WindowUrl url_;
  std::string title_;
  int width_ = 800;
  int height_ = 600;
  std::string init_script_;
};

} // namespace quav::desktop
