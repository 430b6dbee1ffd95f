/*
 * Fills the desktop application settings from the compiled-in constants. These are the package
 * name with the given version, a single main window on index.html, the embedded icon for window
 * and tray, the proxy's localhost pages as a remote domain with their windows and plugin, the
 * shell-open pattern and the embedded assets.
 */
#include "shell/app_context.hpp"

#include "shell/embedded.hpp"

namespace quav::shell {

AppContext make_app_context(std::string_view version) {
  AppContext context;
  context.package = {std::string(package_name), std::string(version)};
  context.identifier = std::string(bundle_identifier);
  // The two sizes and the trailing false are positional fields of desktop's window type, in that
  // type's field order.
  context.windows.push_back(
      {"main", desktop::AppPage{"index.html"}, std::string(main_window_title), 320, 460, false});
  context.window_icon = embedded_icon();
  context.tray_icon = embedded_icon();
  context.global_page_object = true;
  context.window_creation_from_pages = true;
  // The proxy's own pages: its port is set by the setup hook once the configuration is read.
  context.access.remote_domains.push_back({.scheme = "http",
                                           .domain = std::string(proxy_page_domain),
                                           .windows = {"quav-login", "popup", "popup2"},
                                           .plugins = {"dialog"}});
  context.shell_scope = desktop::ShellScope(std::string(shell_open_pattern));
  context.assets = embedded_assets();
  return context;
}

} // namespace quav::shell
