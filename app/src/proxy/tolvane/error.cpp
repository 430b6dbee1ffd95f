#include "proxy/tolvane/error.hpp"

#include <boost/throw_exception.hpp>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <stdexcept>

namespace tolvane {
namespace {

constexpr const char* logger_name = "tolvane::error";

// The logging set-up may register "tolvane::error" itself; otherwise the logger is made
// from the default logger's sinks, with the levels that the registry holds for its name.
std::shared_ptr<spdlog::logger> error_logger() {
  static std::mutex creating;
  std::lock_guard lock(creating);
  if (auto logger = spdlog::get(logger_name))
    return logger;
  const auto& sinks = spdlog::default_logger()->sinks();
  auto logger = std::make_shared<spdlog::logger>(logger_name, sinks.begin(), sinks.end());
  spdlog::initialize_logger(logger);
  return logger;
}

} // namespace

std::string format_forward_error(const ForwardError& error) {
  return std::visit(
      [](const auto& e) {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, InvalidUri>)
          return "Invalid uri: " + e.error.message();
        else
          return "Request failed: " + e.error.description();
      },
      error);
}

quav::http::Response forward_error_response(ForwardError error) {
  const auto logger = error_logger();
  if (logger->should_log(spdlog::level::err))
    logger->error(format_forward_error(error));
  quav::http::Response response;
  response.head.result(boost::beast::http::status::internal_server_error);
  return response;
}

void throw_exception_from_error(const ForwardError& error, const boost::source_location& location) {
  boost::throw_exception(std::runtime_error(format_forward_error(error)), location);
}

} // namespace tolvane
