#include "proxy/tolvane/error.hpp"

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace tolvane {
namespace {

class UriCategory final : public boost::system::error_category {
public:
  const char* name() const noexcept override { return "tolvane.uri"; }

  std::string message(int value) const override {
    switch (static_cast<uri_errc>(value)) {
    case uri_errc::empty:
      return "empty string";
    case uri_errc::invalid_character:
      return "invalid uri character";
    case uri_errc::invalid_authority:
      return "invalid authority";
    }
    return "unknown uri error";
  }
};

const char* request_failure_text(ForwardError::Kind kind) {
  using Kind = ForwardError::Kind;
  switch (kind) {
  case Kind::invalid_uri:
    break;
  case Kind::unsupported_version:
    return "request has unsupported HTTP version";
  case Kind::connect:
    return "error trying to connect";
  case Kind::tls_handshake:
    return "TLS handshake failed";
  case Kind::read_request_body:
    return "error reading the request body";
  case Kind::send_request:
    return "error sending the request";
  case Kind::connection_closed:
    return "connection closed before the response head arrived";
  case Kind::read_response_head:
    return "error reading the response head";
  }
  return "client error";
}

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

const boost::system::error_category& uri_category() noexcept {
  static const UriCategory category;
  return category;
}

std::string format_forward_error(const ForwardError& error) {
  if (error.kind == ForwardError::Kind::invalid_uri)
    return "Invalid uri: " + error.cause.message();
  std::string text = "Request failed: ";
  text.append(request_failure_text(error.kind));
  if (error.cause)
    text.append(": ").append(error.cause.message());
  return text;
}

quav::http::Response forward_error_response(const ForwardError& error) {
  const auto logger = error_logger();
  if (logger->should_log(spdlog::level::err))
    logger->error(format_forward_error(error));
  quav::http::Response response;
  response.head.result(boost::beast::http::status::internal_server_error);
  return response;
}

} // namespace tolvane
