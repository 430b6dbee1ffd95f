/*
 * Extracts a tar package into an existing directory with libarchive. For each entry it reads the
 * header, judges the name and type, then rewrites the path to an absolute one under the canonical
 * destination before writing it. Names are normalized and must stay relative, with no "..".
 * Symlinks are recorded as they appear, and any later entry or hard-link target whose leading part
 * is a recorded link is refused. The first refused or failed entry ends the whole unpacking.
 */
#include "desktop/updater/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <iterator>
#include <memory>
#include <set>
#include <string>

namespace quav::desktop::updater {
namespace fs = std::filesystem;
namespace {

// Each handle is freed by its matching call on every return path; the writer, declared later, is
// freed first.
struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// A relative name that stays below the top: no root, no "..".
bool stays_inside(const fs::path& name) {
  if (name.empty() || name.has_root_path())
    return false;
  for (const auto& part : name)
    if (part == "..")
      return false;
  return true;
}

// Whether a leading part of `name` is one of the package's links.
bool passes_through_link(const fs::path& name, const std::set<fs::path>& links) {
  fs::path leading;
  // Only proper prefixes are checked: with "bin" recorded, "bin/tool" is refused, while the link
  // "bin" itself is not.
  for (auto part = name.begin(); part != name.end() && std::next(part) != name.end(); ++part)
    if (links.contains(leading /= *part))
      return true;
  return false;
}

std::string error_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

Problem refused(const char* name, std::string_view why) {
  return Problem{"the package holds an unsafe entry (" + std::string(why) +
                 "): " + (name ? name : "")};
}

// Copies block by block with each block's offset, so the write side puts data where the archive
// places it.
Result<> copy_data(archive* in, archive* out) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rc = archive_read_data_block(in, &block, &size, &offset);
    if (rc == ARCHIVE_EOF)
      return {};
    if (rc != ARCHIVE_OK)
      return Problem{std::string("the package is damaged: ") + error_text(in)};
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
      return Problem{std::string("unpacking the package failed: ") + error_text(out)};
  }
}

} // namespace

Result<> unpack_package(const fs::path& archive_path, const fs::path& destination) {
  std::error_code ec;
  // Without links in the prefix, libarchive's check for paths through links sees only the package's
  // own.
  auto root = fs::canonical(destination, ec);
  if (ec)
    return Problem{"cannot unpack into " + destination.string() + ": " + ec.message()};

  std::unique_ptr<archive, ReaderDeleter> in(archive_read_new());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
    return Problem{std::string("the package is not a tar archive: ") + error_text(in.get())};

  std::unique_ptr<archive, WriterDeleter> out(archive_write_disk_new());
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS);

  // Links are judged whole, never resolved: a target is plain and nothing is reached through one.
  std::set<fs::path> links;
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF)
      return {};
    if (rc != ARCHIVE_OK)
      return Problem{std::string("the package is damaged: ") + error_text(in.get())};

    const char* name = archive_entry_pathname(entry);
    // Normalizing first means "a/../b" is judged as "b", while "a/../../x" becomes "../x" and is
    // refused.
    fs::path relative = fs::path(name ? name : "").lexically_normal();
    // The top directory's own entry is skipped rather than written.
    if (relative == ".")
      continue;
    if (!stays_inside(relative))
      return refused(name, "its name leaves the package");
    if (passes_through_link(relative, links))
      return refused(name, "a path through a link");

    const char* hardlink = archive_entry_hardlink(entry);
    auto type = archive_entry_filetype(entry);
    if (hardlink != nullptr) {
      fs::path link = fs::path(hardlink).lexically_normal();
      if (!stays_inside(link) || passes_through_link(link, links))
        return refused(name, "a hard link out of the package");
      // The hard-link target is rewritten under the same root as the entry names.
      archive_entry_copy_hardlink(entry, (root / link).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      // The target is checked as written, not normalized, so any ".." part fails.
      if (target == nullptr || !stays_inside(target))
        return refused(name, "a link out of the package");
      links.insert(relative);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return refused(name, "not a file, directory or link");
    }
    // Absolute paths under the canonical root keep libarchive from resolving names against the
    // process's working directory.
    archive_entry_copy_pathname(entry, (root / relative).c_str());
    // Packages carry no set-user-id, set-group-id or sticky bits.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return Problem{std::string("unpacking the package failed: ") + error_text(out.get())};
    // Entries with no data, such as directories and links, skip the copy.
    if (archive_entry_size(entry) > 0)
      if (auto copied = copy_data(in.get(), out.get()); !copied)
        return copied;
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return Problem{std::string("unpacking the package failed: ") + error_text(out.get())};
  }
}

} // namespace quav::desktop::updater
