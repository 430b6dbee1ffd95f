#pragma once
// Installed trees. An install keeps the program's tree (executable, conf/, ...) inside a base
// directory and reaches it through the link "<base>/current"; an update puts a new tree beside
// it and turns the link over, so only paths through the link outlive an update.

#include <filesystem>
#include <optional>
#include <string>

namespace quav::desktop {

struct InstalledProgram {
  std::filesystem::path link; // "<base>/current"
  std::filesystem::path tree; // the tree the link points to now, resolved
  std::string executable;     // the program's file name inside the tree

  std::filesystem::path base() const { return link.parent_path(); }
  // The program's path through the link: the one that names it across updates.
  std::filesystem::path stable_path() const { return link / executable; }
};

// The install that `program` (a resolved path) belongs to: the link "current" beside the
// program's directory must lead to that directory. Nothing for a program outside an install.
std::optional<InstalledProgram> installed_program(const std::filesystem::path& program);

// The running program's resolved path (/proc/self/exe).
std::optional<std::filesystem::path> running_program();

} // namespace quav::desktop
