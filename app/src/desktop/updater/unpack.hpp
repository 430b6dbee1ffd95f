#pragma once

#include "common/problem.hpp"

#include <filesystem>

namespace quav::desktop::updater {

// Unpacks a tar archive (gzip-compressed or not) into the existing directory `destination`.
// Refuses the whole package if an entry would land or point outside it: absolute names, "..",
// links whose target is absolute or holds "..", paths through links, device files and pipes. A
// refused package may have left files in `destination`; the caller throws it away.
Result<> unpack_package(const std::filesystem::path& archive,
                        const std::filesystem::path& destination);

} // namespace quav::desktop::updater
