#pragma once
// The desktop layer's diagnostics go to the logger of target "quav::desktop", made from the
// default logger's sinks so the program's logging filter applies to it.

#include <spdlog/spdlog.h>

#include <memory>

namespace quav::desktop::detail {

std::shared_ptr<spdlog::logger> desktop_logger();

} // namespace quav::desktop::detail
