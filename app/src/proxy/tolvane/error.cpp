/*
 * Defines the error category for URI failures and turns a ForwardError into text and into the
 * reply. An invalid_uri error shows only its cause after "Invalid uri: ". Every other kind shows a
 * fixed phrase after "Request failed: ", plus the cause when one is set. forward_error_response
 * logs that text at error level and answers with a bare 500.
 */
#include "proxy/tolvane/error.hpp"

#include "common/named_logger.hpp"

namespace tolvane {
namespace {

class UriCategory final : public boost::system::error_category {
public:
  const char* name() const noexcept override { return "tolvane.uri"; }

  // Each uri_errc maps to a phrase, and any other value falls through to the generic text.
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
    // format_forward_error handles invalid_uri with its own prefix before calling here, so this
    // case leads to the generic text.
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

} // namespace

const boost::system::error_category& uri_category() noexcept {
  // A single static instance, built on first use, because error codes compare categories by
  // address.
  static const UriCategory category;
  return category;
}

std::string format_forward_error(const ForwardError& error) {
  if (error.kind == ForwardError::Kind::invalid_uri)
    return "Invalid uri: " + error.cause.message();
  std::string text = "Request failed: ";
  text.append(request_failure_text(error.kind));
  // For example, send_request with a cause gives "Request failed: error sending the request: "
  // followed by the cause's message.
  if (error.cause)
    text.append(": ").append(error.cause.message());
  return text;
}

quav::http::Response forward_error_response(const ForwardError& error) {
  const auto logger = quav::named_logger("tolvane::error");
  // Skips building the text when the error level is off.
  if (logger->should_log(spdlog::level::err))
    logger->error(format_forward_error(error));
  quav::http::Response response;
  // Only the status is set. The details go to the log, not to the client.
  response.head.result(boost::beast::http::status::internal_server_error);
  return response;
}

} // namespace tolvane
