/*
 * Decides whether a resolved program path belongs to an install, and reads the running program's
 * path. For /opt/q/v2/app the link is /opt/q/current, and the install counts only when that link
 * and /opt/q/v2 resolve to the same directory.
 */
#include "desktop/installed_program.hpp"

#include <system_error>

namespace quav::desktop {
namespace fs = std::filesystem;

std::optional<InstalledProgram> installed_program(const fs::path& program) {
  const auto directory = program.parent_path();
  auto link = directory.parent_path() / "current";
  std::error_code ec;
  if (!fs::is_symlink(link, ec))
    return std::nullopt;
  auto tree = fs::canonical(link, ec);
  if (ec)
    return std::nullopt;
  auto here = fs::canonical(directory, ec);
  if (ec || tree != here)
    return std::nullopt;
  return InstalledProgram{std::move(link), std::move(tree), program.filename().string()};
}

std::optional<fs::path> running_program() {
  std::error_code ec;
  auto program = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    return std::nullopt;
  return program;
}

} // namespace quav::desktop
