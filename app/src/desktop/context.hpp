#pragma once
// The compiled-in settings handed to Builder::run.

#include "desktop/asset_table.hpp"
#include "desktop/icon.hpp"
#include "desktop/page_access.hpp"
#include "desktop/window.hpp"

#include <string>
#include <vector>

namespace quav::desktop {

struct PackageInfo {
  std::string name;
  std::string version;
};

struct WindowConfig {
  std::string label;
  WindowUrl url;
  std::string title;
  int width = 800;
  int height = 600;
  bool resizable = true;
};

struct AppContext {
  PackageInfo package;
  std::string identifier;            // the bundle identifier, e.g. for the single-instance plug-in
  std::vector<WindowConfig> windows; // created when the application is built
  Icon window_icon;
  Icon tray_icon;
  bool global_page_object = true;
  bool window_creation_from_pages = true;
  PageAccess access;
  ShellScope shell_scope;
  AssetTable assets;
};

} // namespace quav::desktop
