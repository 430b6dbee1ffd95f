/*
 * By default a plug-in rejects each command with "command <name> not found", which settles the
 * call.
 */
#include "desktop/plugin.hpp"

namespace quav::desktop {

void Plugin::handle_command(std::string_view command, Invocation& call) {
  call.responder.reject(boost::json::string("command " + std::string(command) + " not found"));
}

} // namespace quav::desktop
