/*
 * Tests the asset table's exact-key lookup and brotli decompression, its rejection of damaged
 * streams, and the path helpers. One helper picks a MIME type; the other maps URL paths to table
 * keys. compress builds the fixtures with the default encoder settings.
 */
#include "desktop/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace quav::desktop {
namespace {

std::vector<std::uint8_t> compress(std::string_view text) {
  // The buffer is the encoder's worst-case bound plus slack. size goes in as the capacity and
  // comes out as the encoded length.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(AssetTable, LooksUpByExactKeyAndDecompresses) {
  const std::string big(100000, 'x'); // larger than one output chunk
  const auto index = compress("<!doctype html>");
  const auto script = compress(big);
  const AssetEntry entries[] = {{"/index.html", index}, {"/main.js", script}};
  const AssetTable table(entries);

  ASSERT_TRUE(table.get("/index.html"));
  EXPECT_EQ(decompress_brotli(*table.get("/index.html")), "<!doctype html>");
  EXPECT_EQ(decompress_brotli(*table.get("/main.js")), big);
  // Keys match byte for byte: lookup adds no leading slash and folds no case.
  EXPECT_FALSE(table.get("index.html"));
  EXPECT_FALSE(table.get("/INDEX.html"));
}

TEST(AssetTable, BrokenStreamsGiveNothing) {
  auto whole = compress("some page text that is long enough to be cut");
  // Without its last three bytes, the stream never reaches its end.
  const std::vector<std::uint8_t> cut(whole.begin(), whole.end() - 3);
  auto trailing = whole;
  // A byte after the stream's end makes the input broken; it is not ignored as padding.
  trailing.push_back(0);
  const std::vector<std::uint8_t> garbage{0xff, 0xfe, 0xfd, 0xfc};

  EXPECT_FALSE(decompress_brotli(cut));
  EXPECT_FALSE(decompress_brotli(trailing));
  EXPECT_FALSE(decompress_brotli(garbage));
}

TEST(AssetTable, MimeTypesByExtension) {
  // The extension is taken from the last path segment only, so a dot in a directory name gives no
  // type.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"/main.js", "text/javascript"},
      {"/styles.css", "text/css"},
      {"/assets/logo.png", "image/png"},
      {"/data.json", "application/json"},
      {"/no_extension", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases)
    EXPECT_EQ(mime_type_for(path), type) << path;
}

TEST(AssetTable, KeysFromUrlPaths) {
  // Empty and root paths name the index page. A missing leading slash is added and a doubled one
  // collapsed.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"index.html", "/index.html"},
      {"/popup.html", "/popup.html"},
      {"//assets/logo.png", "/assets/logo.png"},
  };
  for (const auto& [path, key] : cases)
    EXPECT_EQ(asset_key_for(path), key) << path;
}

} // namespace
} // namespace quav::desktop
