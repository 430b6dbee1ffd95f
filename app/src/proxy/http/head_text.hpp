#pragma once
// A message head as the bytes that go out: start line, field lines and the blank line, exactly
// as Beast's serializer writes them. Made straight from the fields, it costs a small part of the
// serializer's walk over its nested buffer sequences.

#include <boost/beast/http/message.hpp>

#include <string>

namespace quav::http {

std::string head_text(const boost::beast::http::request_header<>& head);
std::string head_text(const boost::beast::http::response_header<>& head);

} // namespace quav::http
