/*
 * Returns the registered logger for a name, or makes one that shares the default logger's sinks;
 * the mutex keeps concurrent callers from both creating the same name.
 */
#include "common/named_logger.hpp"

#include <spdlog/spdlog.h>

#include <mutex>

namespace quav {

std::shared_ptr<spdlog::logger> named_logger(const std::string& name) {
  static std::mutex making;
  std::lock_guard lock(making);
  if (auto logger = spdlog::get(name))
    return logger;
  const auto& sinks = spdlog::default_logger()->sinks();
  auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
  // Applies spdlog's global level, pattern and flush settings to the new logger and registers it.
  spdlog::initialize_logger(logger);
  return logger;
}

} // namespace quav
