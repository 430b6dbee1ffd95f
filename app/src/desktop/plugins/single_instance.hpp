#pragma once
// One running copy per user session, identified by the bundle identifier. A second copy
// hands its arguments (program path first) and working directory to the running copy and
// ends with status 0 before any window exists. Over the session bus (GApplication); without
// one, through a lock and a Unix socket in a directory of the user's that no one else may enter
// ($XDG_RUNTIME_DIR or the user's cache directory).

#include "desktop/plugin.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quav::desktop::plugins {

// Called on the event-loop thread of the running copy.
using SecondInstanceCallback =
    std::function<void(const AppHandle& app, std::vector<std::string> args, std::string cwd)>;

// The plug-in named "single-instance".
std::unique_ptr<Plugin> single_instance(SecondInstanceCallback callback);

} // namespace quav::desktop::plugins
