#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string>

namespace quav {

// The logger of target `name`: the one registered under that name, or else a new one made from
// the default logger's sinks (so the program's logging filter applies) and registered.
std::shared_ptr<spdlog::logger> named_logger(const std::string& name);

} // namespace quav
