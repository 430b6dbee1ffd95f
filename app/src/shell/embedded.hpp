#pragma once
// The pages of src/ (Brotli-compressed) and the logo's pixels, compiled in at build time.

#include "desktop/asset_table.hpp"
#include "desktop/icon.hpp"

#include <cstdint>

namespace quav::shell {

desktop::AssetTable embedded_assets();
// 256 × 256 RGBA, the logo pixel for pixel.
desktop::Icon embedded_icon();

} // namespace quav::shell
