#pragma once
// The error of one forwarded request, its text and the response that stands in for it.

#include "proxy/http/message.hpp"
#include "proxy/tolvane/client_error.hpp"

#include <boost/assert/source_location.hpp>
#include <boost/system/error_code.hpp>

#include <string>
#include <variant>

namespace tolvane {

// The target URI could not be built; nothing was sent.
struct InvalidUri {
  boost::system::error_code error;
};

// The HTTP client failed before a response head arrived.
struct RequestFailed {
  ClientError error;
};

using ForwardError = std::variant<InvalidUri, RequestFailed>;

// "Invalid uri: ..." or "Request failed: ..." with the underlying description.
std::string format_forward_error(const ForwardError& error);

// Writes one error record on the logger "tolvane::error" when it logs at error level, then
// answers 500 with no headers and an empty body.
quav::http::Response forward_error_response(ForwardError error);

// Lets boost::system::result<T, ForwardError>::value() throw.
[[noreturn]] void throw_exception_from_error(const ForwardError& error,
                                             const boost::source_location& location);

} // namespace tolvane
