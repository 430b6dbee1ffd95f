#pragma once
// The user's configuration outlives an update: the package's conf/config.json is a default for
// fresh installs only.

#include "common/problem.hpp"

#include <filesystem>

namespace quav::desktop::updater {

// Copies `from_tree`'s conf/config.json over `to_tree`'s in one rename, keeping the file's
// permissions. Without such a file in `from_tree` the package's own stays.
Result<> carry_user_config(const std::filesystem::path& from_tree,
                           const std::filesystem::path& to_tree);

} // namespace quav::desktop::updater
