#pragma once
// The forwarder's one error: made where a request fails, carried unchanged to the 500 that
// answers it. Its text is "Invalid uri: ..." when the target could not be built and nothing
// was sent, "Request failed: ..." for a failure of the HTTP client.

#include "proxy/http/message.hpp"

#include <boost/system/error_code.hpp>

#include <string>
#include <type_traits>

namespace tolvane {

// A host text that is no authority, a target that is no URI.
enum class uri_errc {
  empty = 1,
  invalid_character,
  invalid_authority,
};

const boost::system::error_category& uri_category() noexcept;

inline boost::system::error_code make_error_code(uri_errc e) noexcept {
  return {static_cast<int>(e), uri_category()};
}

struct ForwardError {
  enum class Kind {
    invalid_uri, // the cause is a `uri_errc`
    unsupported_version,
    connect,
    tls_handshake,
    read_request_body,
    send_request,
    connection_closed,
    read_response_head,
  };

  Kind kind;
  boost::system::error_code cause; // empty when the kind says it all
  // The request took no effect on a pooled connection and may go out again on another one.
  bool resendable = false;
};

std::string format_forward_error(const ForwardError& error);

// Writes one error record on the logger "tolvane::error" when it logs at error level, then
// answers 500 with no headers and an empty body.
quav::http::Response forward_error_response(const ForwardError& error);

} // namespace tolvane

template <> struct boost::system::is_error_code_enum<tolvane::uri_errc> : std::true_type {};
