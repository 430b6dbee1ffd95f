#pragma once
// Single instance without a session bus: the running copy holds a lock file and listens on a
// Unix socket in a private directory of the user's (see instance_dir.hpp); a second copy sends
// {args, cwd} as JSON and ends.

#include "desktop/plugins/single_instance.hpp"

namespace quav::desktop::plugins {

HookResult socket_single_instance(AppHandle& app, const SecondInstanceCallback& callback);

} // namespace quav::desktop::plugins
