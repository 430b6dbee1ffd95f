/*
 * Returns the logger registered as "quav::desktop", creating it on first use with the default
 * logger's sinks. The static mutex keeps two threads from both creating and registering it.
 */
#include "desktop/gtk/log.hpp"

#include <mutex>

namespace quav::desktop::detail {

std::shared_ptr<spdlog::logger> desktop_logger() {
  static constexpr const char* name = "quav::desktop";
  static std::mutex making;
  std::lock_guard lock(making);
  if (auto logger = spdlog::get(name))
    return logger;
  const auto& sinks = spdlog::default_logger()->sinks();
  auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
  spdlog::initialize_logger(logger);
  return logger;
}

} // namespace quav::desktop::detail
