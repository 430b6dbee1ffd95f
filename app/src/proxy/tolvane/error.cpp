#include "proxy/tolvane/error.hpp"

#include "common/named_logger.hpp"

#include <boost/throw_exception.hpp>

#include <stdexcept>

namespace tolvane {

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
  const auto logger = quav::named_logger("tolvane::error");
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
