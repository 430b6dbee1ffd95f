#pragma once
// The desktop layer's diagnostics go to the logger of target "quav::desktop".

#include "common/named_logger.hpp"

namespace quav::desktop::detail {

inline std::shared_ptr<spdlog::logger> desktop_logger() { return named_logger("quav::desktop"); }

} // namespace quav::desktop::detail
