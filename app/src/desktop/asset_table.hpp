#pragma once
// The embedded pages: Brotli-compressed bytes keyed by path ("/index.html").

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quav::desktop {

struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
};

class AssetTable {
public:
  AssetTable() = default;
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  std::optional<std::span<const std::uint8_t>> get(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return entries_; }

private:
  std::span<const AssetEntry> entries_;
};

// Nothing when the bytes are not a complete Brotli stream.
std::optional<std::string> decompress_brotli(std::span<const std::uint8_t> compressed);

// The MIME type by file extension; "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

// The table key for a path of an app page: "/" + the path without leading slashes,
// "/index.html" for an empty path.
std::string asset_key_for(std::string_view url_path);

} // namespace quav::desktop
