/*
 * Tests unpack_package on gzip tar archives written entry by entry with libarchive, so that names,
 * link targets and entry types can be ones an ordinary tar tool would not produce. The fixture
 * unpacks into sandbox/tree and treats anything else appearing in the sandbox as an escape. One
 * test unpacks a well-formed package and checks files, links and the exec bit. A parameterized
 * suite feeds archives that must be refused with nothing left beside the tree. A last test feeds a
 * file that is not an archive at all.
 */
#include "desktop/updater/unpack.hpp"

#include "scratch_dir.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <vector>

namespace quav::desktop::updater {
namespace {
namespace fs = std::filesystem;
using test::ScratchDir;

// Each kind maps to one libarchive entry type in write_archive.
enum class Kind { file, dir, symlink, hardlink, fifo, device };

struct Entry {
  std::string name;
  Kind kind = Kind::file;
  // Holds a file's contents, a symlink's target or a hard link's target; fifo, dir and device
  // entries ignore it.
  std::string data{}; // contents, or a link's target
};

// Writes the entries in the given order, which matters for cases where a later entry is reached
// through a link from an earlier one. Every entry gets mode 0755, so regular files come out
// executable.
void write_archive(const fs::path& path, const std::vector<Entry>& entries) {
  archive* out = archive_write_new();
  archive_write_add_filter_gzip(out);
  archive_write_set_format_pax_restricted(out);
  ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, 0755);
    switch (e.kind) {
    case Kind::file:
      archive_entry_set_filetype(entry, AE_IFREG);
      // The size must be set before the header is written so that exactly this many data bytes
      // follow it.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
      break;
    case Kind::dir:
      archive_entry_set_filetype(entry, AE_IFDIR);
      break;
    case Kind::symlink:
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.data.c_str());
      break;
    case Kind::hardlink:
      // A hard link is typed as a regular file with a link target and no size, so no data is
      // written for it: the data write below is for Kind::file only.
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.data.c_str());
      break;
    case Kind::fifo:
      archive_entry_set_filetype(entry, AE_IFIFO);
      break;
    // Only the character-device type matters to the refusal; the device numbers just make the
    // entry complete.
    case Kind::device:
      archive_entry_set_filetype(entry, AE_IFCHR);
      archive_entry_set_rdev(entry, makedev(1, 3));
      break;
    }
    // A failed header write aborts the rest of the archive through the assertion.
    ASSERT_EQ(archive_write_header(out, entry), ARCHIVE_OK);
    if (e.kind == Kind::file)
      archive_write_data(out, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing flushes the gzip trailer; without it the archive would be truncated.
  archive_write_close(out);
  archive_write_free(out);
}

// The package unpacks into sandbox/tree; anything that lands beside it escaped.
class Unpack : public testing::Test {
protected:
  // Creates the target directory up front so that beside_tree can exclude exactly that path.
  Unpack() { fs::create_directory(tree()); }
  fs::path tree() const { return sandbox_.path() / "tree"; }
  fs::path archive() const { return scratch_.path() / "package.tar.gz"; }
  // Lists every entry in the sandbox other than the tree; a non-empty result means something was
  // written outside it.
  std::vector<fs::path> beside_tree() const {
    std::vector<fs::path> found;
    for (const auto& item : fs::directory_iterator(sandbox_.path()))
      if (item.path() != tree())
        found.push_back(item.path());
    return found;
  }

  // The archive lives in a separate scratch directory so that it never shows up beside the tree
  // itself.
  ScratchDir sandbox_, scratch_;
};

TEST_F(Unpack, UnpacksFilesDirectoriesAndLinksInside) {
  // link.json is a relative symlink to its sibling and copy is a hard link to the program. Reading
  // through both must give the original contents.
  write_archive(archive(), {{"./", Kind::dir},
                            {"./quav-proxy", Kind::file, "#!/bin/sh\n"},
                            {"./conf/", Kind::dir},
                            {"./conf/config.json", Kind::file, "{}"},
                            {"./conf/link.json", Kind::symlink, "config.json"},
                            {"./copy", Kind::hardlink, "quav-proxy"}});
  auto unpacked = unpack_package(archive(), tree());
  ASSERT_TRUE(unpacked) << unpacked.error().what;
  EXPECT_EQ(test::read_file(tree() / "quav-proxy"), "#!/bin/sh\n");
  // The exec bit comes from the 0755 mode that write_archive gives every entry.
  EXPECT_NE(fs::status(tree() / "quav-proxy").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_EQ(test::read_file(tree() / "conf" / "link.json"), "{}");
  EXPECT_EQ(test::read_file(tree() / "copy"), "#!/bin/sh\n");
  EXPECT_TRUE(beside_tree().empty());
}

struct UnsafeCase {
  const char* name;
  std::vector<Entry> entries;
  // Lets gtest print a case by its name instead of dumping its bytes.
  friend void PrintTo(const UnsafeCase& c, std::ostream* os) { *os << c.name; }
};

class UnpackUnsafe : public Unpack, public testing::WithParamInterface<UnsafeCase> {};

// Each case must make unpack_package return failure, and must leave the sandbox holding only the
// tree.
TEST_P(UnpackUnsafe, RefusesAndWritesNothingOutside) {
  write_archive(archive(), GetParam().entries);
  EXPECT_FALSE(unpack_package(archive(), tree()));
  EXPECT_TRUE(beside_tree().empty());
}

// The name generator turns each case's name into the test's suffix, so names must stay valid gtest
// identifiers (letters, digits and underscores).
INSTANTIATE_TEST_SUITE_P(
    Entries, UnpackUnsafe,
    testing::Values(
        UnsafeCase{"parent", {{"../evil", Kind::file, "x"}}},
        UnsafeCase{"parent_inside_name", {{"a/../../evil", Kind::file, "x"}}},
        UnsafeCase{"absolute", {{"/tmp/quav-updater-absolute-evil", Kind::file, "x"}}},
        UnsafeCase{"link_up", {{"up", Kind::symlink, "../"}}},
        UnsafeCase{"link_deep_up", {{"a/b/up", Kind::symlink, "../../../evil"}}},
        UnsafeCase{"link_absolute", {{"etc", Kind::symlink, "/etc"}}},
        UnsafeCase{"hardlink_up", {{"evil", Kind::hardlink, "../evil"}}},
        UnsafeCase{"hardlink_absolute", {{"passwd", Kind::hardlink, "/etc/passwd"}}},
        UnsafeCase{"through_link",
                   {{"here", Kind::symlink, "."}, {"here/up", Kind::symlink, ".."}}},
        UnsafeCase{"write_through_link",
                   {{"up", Kind::symlink, "sub/.."}, {"up/evil", Kind::file, "x"}}},
        // A link's target is never absolute and never climbs, even where it would land inside;
        // no entry is reached through a link unpacked before it.
        UnsafeCase{"link_climbing_inside",
                   {{"conf/", Kind::dir}, {"conf/self", Kind::symlink, "../conf"}}},
        UnsafeCase{"link_to_root", {{"root", Kind::symlink, "/"}}},
        UnsafeCase{"file_through_link",
                   {{"sub/", Kind::dir}, {"l", Kind::symlink, "sub"}, {"l/x", Kind::file, "x"}}},
        UnsafeCase{"link_through_link",
                   {{"sub/", Kind::dir}, {"l", Kind::symlink, "sub"}, {"l/y", Kind::symlink, "x"}}},
        UnsafeCase{"hardlink_through_link",
                   {{"sub/secret", Kind::file, "s"},
                    {"l", Kind::symlink, "sub"},
                    {"h", Kind::hardlink, "l/secret"}}},
        UnsafeCase{"fifo", {{"pipe", Kind::fifo}}}, UnsafeCase{"device", {{"null", Kind::device}}}),
    [](const auto& info) { return info.param.name; });

// Plain text that is not a gzip tar must be refused rather than unpacked as anything.
TEST_F(Unpack, RefusesWhatIsNotAnArchive) {
  test::write_file(archive(), "not a tar archive at all");
  EXPECT_FALSE(unpack_package(archive(), tree()));
}

} // namespace
} // namespace quav::desktop::updater
