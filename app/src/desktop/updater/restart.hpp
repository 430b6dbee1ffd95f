#pragma once

#include "common/problem.hpp"

#include <filesystem>

namespace quav::desktop::updater {

// Replaces the running process with `program`, given the same arguments. Every descriptor
// beyond the standard three is closed on the way, so the new copy can bind the listener
// again. Returns only on failure.
Result<> exec_restart(const std::filesystem::path& program);

} // namespace quav::desktop::updater
