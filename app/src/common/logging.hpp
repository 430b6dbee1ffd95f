#pragma once
// Logging to standard output through spdlog. Components log under a target by logger name
// (e.g. "tolvane::error"), made from the default logger's sinks; the filter comes from the
// variable QUAV_LOG (see log_filter.hpp).

#include <boost/system/result.hpp>

#include <string>

namespace quav {

inline constexpr std::string_view logging_failed_message =
    "failed to set global default subscriber";

// Installs the process-wide default logger once; a second installation is an error.
boost::system::result<void, std::string> init_logging();

} // namespace quav
