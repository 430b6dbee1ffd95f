#pragma once
// Installed trees and their swap. The program lives in a tree (executable, conf/, ...) inside a
// base directory, reached through the link "<base>/current"; an update unpacks the new tree
// beside it and turns the link over with one rename, so a crash leaves one whole tree in use.

#include "desktop/updater/problem.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace quav::desktop::updater {

struct InstallLayout {
  std::filesystem::path link;  // "<base>/current"
  std::filesystem::path tree;  // the tree the link points to now
  std::string executable;      // the program's file name inside the tree
};

// The layout of the running program: its executable's directory must be what the link
// "current" beside that directory points to.
Result<InstallLayout> running_install_layout();

// The layout reached through `link`, holding an executable of the given name.
Result<InstallLayout> install_layout(const std::filesystem::path& link, std::string executable);

// Unpacks `package` into a fresh tree beside the installed one; if it holds the program, turns
// the link over to it and removes the replaced tree. Returns the new program's path through the
// link. On failure the installed tree and the link are untouched.
Result<std::filesystem::path> install_package(const InstallLayout& layout, const std::filesystem::path& package,
                                              std::string_view tree_prefix);

} // namespace quav::desktop::updater
