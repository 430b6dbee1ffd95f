#pragma once

#include <cstdint>
#include <span>

namespace quav::desktop {

// Raw 8-bit RGBA pixels, rows top to bottom, no padding.
struct Icon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

} // namespace quav::desktop
