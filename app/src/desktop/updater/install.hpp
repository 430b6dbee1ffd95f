#pragma once
// Installed trees and their swap (see desktop/installed_program.hpp): an update unpacks the new
// tree beside the installed one and turns the link "current" over with one rename, so a crash
// leaves one whole tree in use.

#include "common/problem.hpp"
#include "desktop/installed_program.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace quav::desktop::updater {

using InstallLayout = desktop::InstalledProgram;

// The layout of the running program, when it is one that an update can replace.
Result<InstallLayout> running_install_layout();

// The layout reached through `link`, holding an executable of the given name, in a base
// directory that this user may write (an update puts its tree and the new link there).
Result<InstallLayout> install_layout(const std::filesystem::path& link, std::string executable);

// Unpacks `package` into a fresh tree beside the installed one and carries the installed tree's
// configuration into it; if it holds the program, turns the link over to it and removes the
// replaced tree. Returns the new program's path through the link. On failure the installed
// tree and the link are untouched and nothing of the new tree is left.
Result<std::filesystem::path> install_package(const InstallLayout& layout,
                                              const std::filesystem::path& package,
                                              std::string_view tree_prefix);

} // namespace quav::desktop::updater
