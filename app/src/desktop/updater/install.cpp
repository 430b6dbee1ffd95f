/*
 * Installs a downloaded package beside the installed tree and turns the link to it. install_layout
 * checks that the link leads to a tree holding an executable regular file and that the link's
 * directory is writable; running_install_layout derives that link from the running program.
 * install_package makes a uniquely named staging directory next to the link, unpacks into it,
 * checks the program, carries the configuration over, opens the permissions and renames a fresh
 * symlink over the old one. StagingTree removes the staging directory on any early return, and the
 * old tree is removed only after the switch.
 */
#include "desktop/updater/install.hpp"

#include "desktop/updater/unpack.hpp"
#include "desktop/updater/user_config.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace quav::desktop::updater {
namespace fs = std::filesystem;
namespace {

// A package may hold directories without write permission; their entries could not be removed.
void make_removable(const fs::path& directory) {
  // Errors are ignored here. Owner rwx is added before the directory is listed, so the listing and
  // the later removal can succeed.
  std::error_code ec;
  fs::permissions(directory, fs::perms::owner_all, fs::perm_options::add, ec);
  // Symlinked directories are not followed, so only the tree's own directories change.
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      make_removable(it->path());
}

void remove_tree(const fs::path& tree) {
  make_removable(tree);
  std::error_code ignored;
  fs::remove_all(tree, ignored);
}

// A directory that is removed with everything in it unless it was kept.
class StagingTree {
public:
  explicit StagingTree(fs::path path) : path_(std::move(path)) {}
  StagingTree(const StagingTree&) = delete;
  ~StagingTree() {
    if (!path_.empty())
      remove_tree(path_);
  }
  const fs::path& path() const { return path_; }
  void keep() { path_.clear(); }

private:
  fs::path path_;
};

bool is_program(const fs::path& file) {
  std::error_code ec;
  auto status = fs::symlink_status(file, ec); // the program itself, not a link to another
  return !ec && fs::is_regular_file(status) &&
         (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// Creates "<link>.new" pointing at the tree's bare name, a target relative to the link's
// directory, then renames it over the link. rename replaces the link at once, so readers see the
// old or the new target, never none. A leftover ".new" from an earlier attempt is removed first.
Result<> point_link(const fs::path& link, const fs::path& tree) {
  auto fresh = link;
  fresh += ".new";
  std::error_code ec;
  fs::remove(fresh, ec);
  fs::create_symlink(tree.filename(), fresh, ec);
  if (ec)
    return Problem{"cannot create " + fresh.string() + ": " + ec.message()};
  if (std::rename(fresh.c_str(), link.c_str()) != 0) {
    // errno is saved before fs::remove can overwrite it.
    auto why = std::string(std::strerror(errno));
    fs::remove(fresh, ec);
    return Problem{"cannot replace " + link.string() + ": " + why};
  }
  return {};
}

} // namespace

Result<InstallLayout> install_layout(const fs::path& link, std::string executable) {
  std::error_code ec;
  if (!fs::is_symlink(link, ec))
    return Problem{"updates need the program reached through the link " + link.string()};
  // canonical resolves every link, so tree is the real directory.
  auto tree = fs::canonical(link, ec);
  if (ec || !is_program(tree / executable))
    return Problem{link.string() + " does not lead to the program " + executable};
  // Writing and searching the link's directory are needed for mkdtemp and for the rename.
  if (::access(link.parent_path().c_str(), W_OK | X_OK) != 0)
    return Problem{"updates need write access to " + link.parent_path().string() + ": " +
                   std::strerror(errno)};
  return InstallLayout{link, tree, std::move(executable)};
}

Result<InstallLayout> running_install_layout() {
  auto program = running_program();
  if (!program)
    return Problem{"cannot find the running program"};
  auto installed = installed_program(*program);
  if (!installed)
    return Problem{"updates need the program reached through the link " +
                   (program->parent_path().parent_path() / "current").string()};
  return install_layout(installed->link, installed->executable);
}

Result<fs::path> install_package(const InstallLayout& layout, const fs::path& package,
                                 std::string_view tree_prefix) {
  auto base = layout.link.parent_path();
  // mkdtemp replaces the six X's in place with random characters, in the same directory as the
  // link.
  std::string name = (base / (std::string(tree_prefix) + "XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr)
    return Problem{"cannot create a directory in " + base.string() + ": " + std::strerror(errno)};
  // From here on, every early return removes the staging directory.
  StagingTree staging(name);

  if (auto unpacked = unpack_package(package, staging.path()); !unpacked)
    return unpacked.error();
  if (!is_program(staging.path() / layout.executable))
    return Problem{"the package does not hold the program " + layout.executable};
  if (auto carried = carry_user_config(layout.tree, staging.path()); !carried)
    return carried.error();
  std::error_code ec;
  // Replaces the owner-only mode that mkdtemp gives with rwxr-xr-x, so other users can reach the
  // program.
  fs::permissions(staging.path(),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
  if (auto pointed = point_link(layout.link, staging.path()); !pointed)
    return pointed.error();
  // Once the link has turned, the new tree must stay, so keep disarms the destructor.
  staging.keep();

  // Only a tree of this base is ours to remove; the running program keeps its open files.
  if (layout.tree.parent_path() == fs::canonical(base, ec))
    remove_tree(layout.tree);
  // The path goes through the link rather than the tree.
  return Result<fs::path>(boost::system::in_place_value, layout.link / layout.executable);
}

} // namespace quav::desktop::updater
