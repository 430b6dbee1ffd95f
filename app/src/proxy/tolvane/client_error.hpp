#pragma once
// The HTTP client's error: what went wrong, and the underlying cause when there is one.

#include <boost/system/error_code.hpp>

#include <string>

namespace tolvane {

enum class ClientErrorKind {
  connect,
  tls_handshake,
  unsupported_version,
  read_request_body,
  send_request,
  connection_closed,
  read_response_head,
};

struct ClientError {
  ClientErrorKind kind;
  boost::system::error_code cause; // empty when the kind says it all

  std::string description() const;
};

} // namespace tolvane
