/*
 * Copies the user's conf/config.json from an old install tree into a new one. It writes a
 * temporary file beside the destination and renames it over the target, keeping the source's
 * permissions. A missing source is not an error.
 */
#include "desktop/updater/user_config.hpp"

#include "desktop/updater/temp_file.hpp"

#include <fstream>
#include <iterator>
#include <string>

namespace quav::desktop::updater {
namespace fs = std::filesystem;
namespace {

const fs::path config_file = fs::path("conf") / "config.json";

// Far beyond any configuration; it only bounds what is read into memory.
constexpr std::uintmax_t config_limit = 1 << 20;

} // namespace

Result<> carry_user_config(const fs::path& from_tree, const fs::path& to_tree) {
  const auto from = from_tree / config_file;
  std::error_code ec;
  auto status = fs::status(from, ec);
  // Checked before ec, so a source that does not exist counts as nothing to carry.
  if (status.type() == fs::file_type::not_found)
    return {};
  // status follows links, so a linked configuration is judged by the file it points to; file_size
  // reuses ec, which is tested afterwards.
  if (ec || !fs::is_regular_file(status) || fs::file_size(from, ec) > config_limit || ec)
    return Problem{"cannot keep the configuration " + from.string() +
                   ": not a readable file of a sensible size"};
  std::ifstream in(from, std::ios::binary);
  if (!in.is_open())
    return Problem{"cannot read the configuration " + from.string()};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  const auto to = to_tree / config_file;
  fs::create_directories(to.parent_path(), ec);
  if (ec)
    return Problem{"cannot create " + to.parent_path().string() + ": " + ec.message()};
  auto copy = TempFile::create(to.parent_path(), ".config.json.");
  if (!copy)
    return copy.error();
  if (auto written = copy->write(text); !written)
    return written;
  fs::permissions(copy->path(), status.permissions(), ec);
  if (ec)
    return Problem{"cannot set the permissions of " + copy->path().string() + ": " + ec.message()};
  // replace fsyncs and then renames, so the destination holds either the old file or the full
  // copy.
  return copy->replace(to);
}

} // namespace quav::desktop::updater
