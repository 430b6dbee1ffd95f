/*
 * Turns a ClientError into one line of text: a fixed phrase for its kind, followed by the cause's
 * message when the cause holds an error.
 */
#include "proxy/tolvane/client_error.hpp"

namespace tolvane {
namespace {

const char* kind_text(ClientErrorKind kind) {
  switch (kind) {
  case ClientErrorKind::connect:
    return "error trying to connect";
  case ClientErrorKind::tls_handshake:
    return "TLS handshake failed";
  case ClientErrorKind::unsupported_version:
    return "request has unsupported HTTP version";
  case ClientErrorKind::read_request_body:
    return "error reading the request body";
  case ClientErrorKind::send_request:
    return "error sending the request";
  case ClientErrorKind::connection_closed:
    return "connection closed before the response head arrived";
  case ClientErrorKind::read_response_head:
    return "error reading the response head";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer.
  return "client error";
}

} // namespace

std::string ClientError::description() const {
  std::string text = kind_text(kind);
  // For example, a connect error with a cause reads "error trying to connect: " and then the
  // cause's message. An empty cause leaves the phrase alone.
  if (cause)
    text.append(": ").append(cause.message());
  return text;
}

} // namespace tolvane
