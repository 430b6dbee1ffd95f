#pragma once
// Header values as text: every byte a horizontal tab or within 32 to 126.

#include <boost/beast/http/fields.hpp>

#include <string>
#include <string_view>

namespace quav::proxy {

bool is_header_text(std::string_view value);

// A value that may go out as a header value: no byte below 32 but tab, and no 127.
bool is_valid_header_value(std::string_view value);

// The first value of `name` when it is text; empty text when absent or not text.
std::string first_text_value(const boost::beast::http::fields& fields,
                             boost::beast::http::field name);

} // namespace quav::proxy
