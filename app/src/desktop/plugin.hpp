#pragma once

#include "desktop/invoke.hpp"

#include <boost/system/result.hpp>

#include <string>
#include <string_view>

namespace quav::desktop {

class AppHandle;

using HookResult = boost::system::result<void, std::string>;

// Plug-ins are initialised in registration order before any window exists. Commands named
// "plugin:<name>|<command>" go to the plug-in of that name instead of the command handler.
class Plugin {
public:
  virtual ~Plugin() = default;

  virtual std::string_view name() const = 0;
  // An error ends the run with it. A plug-in may end the process here (a second copy).
  virtual HookResult initialize(AppHandle& app) = 0;
  // `command` is the part after "plugin:<name>|". Must settle the call.
  virtual void handle_command(std::string_view command, Invocation& call);
};

} // namespace quav::desktop
