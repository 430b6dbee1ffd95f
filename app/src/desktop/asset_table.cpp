/*
 * Looks up embedded assets, inflates their Brotli bytes, and maps URL paths to table keys and MIME
 * types.
 */
#include "desktop/asset_table.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>
#include <utility>

namespace quav::desktop {

std::optional<std::span<const std::uint8_t>> AssetTable::get(std::string_view key) const {
  // A linear scan in table order; the first entry with an equal key wins.
  for (const auto& entry : entries_) {
    if (entry.key == key)
      return entry.brotli;
  }
  return std::nullopt;
}

std::optional<std::string> decompress_brotli(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder)
    return std::nullopt;

  std::string out;
  // Decoding goes through a 16 KiB buffer, appending what each round produced, so the output size
  // need not be known ahead.
  std::array<std::uint8_t, 16384> chunk{};
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  for (;;) {
    std::uint8_t* next_out = chunk.data();
    std::size_t available_out = chunk.size();
    const auto status = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    switch (status) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      // A stream that ends before all input is used has trailing bytes, and is refused.
      if (available_in != 0)
        return std::nullopt;
      return out;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      continue;
    // All input is given up front, so needing more input means a truncated stream and falls here
    // with the errors.
    default:
      return std::nullopt; // an error, or input that ends early
    }
  }
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
  }};
  const auto dot = path.rfind('.');
  // The dot must lie in the last path segment: "/a.b/c" has no extension. Matching is
  // case-sensitive, so ".PNG" gives the fallback.
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
    const auto ext = path.substr(dot);
    for (const auto& [suffix, type] : types) {
      if (ext == suffix)
        return type;
    }
  }
  return "application/octet-stream";
}

std::string asset_key_for(std::string_view url_path) {
  // Every leading slash is dropped, so "//x" and "x" both give "/x", and "/" alone gives
  // "/index.html".
  while (!url_path.empty() && url_path.front() == '/')
    url_path.remove_prefix(1);
  if (url_path.empty())
    return "/index.html";
  return "/" + std::string(url_path);
}

} // namespace quav::desktop
