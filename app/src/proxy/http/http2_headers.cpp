/*
 * Converts between HTTP/2 header fields and Beast heads. The connection feeds each received
 * request field to add_request_field, which stores pseudo-headers and cookie crumbs on the stream.
 * After the last field it must call finish_request_head to fill in the version, the CONNECT
 * target, Host and the joined Cookie. Http2ResponseFields builds an nghttp2_nv array that points
 * at its own status and lower-cased name strings and at the head's values.
 */
#include "proxy/http/http2_headers.hpp"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace quav::http {
namespace {

// The nv only borrows the bytes, so both views must stay alive and unmoved for as long as the
// array is used.
nghttp2_nv make_nv(std::string_view name, std::string_view value) {
  // nghttp2 copies the fields when the response is submitted; it never writes through them.
  return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), NGHTTP2_NV_FLAG_NONE};
}

bool is_connection_specific(std::string_view name) {
  static constexpr std::array<std::string_view, 5> names{
      "connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"};
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view n) { return beast::iequals(n, name); });
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

} // namespace

bool add_request_field(Http2Stream& stream, std::string_view name, std::string_view value) {
  stream.header_list_size += name.size() + value.size() + 32;
  if (stream.header_list_size > h2_max_header_list_size) {
    return false;
  }
  auto& head = stream.request.head;
  if (name == ":method") {
    head.method_string(value);
  } else if (name == ":path") {
    head.target(value);
  } else if (name == ":authority") {
    stream.authority = value;
  } else if (name == "cookie") {
    // HTTP/2 may split one cookie field into crumbs; HTTP/1.1 wants them as one.
    if (!stream.cookie.empty()) {
      stream.cookie += "; ";
    }
    stream.cookie += value;
  } else if (!name.starts_with(':')) {
    head.insert(name, value);
  }
  return true;
}

void finish_request_head(Http2Stream& stream) {
  auto& head = stream.request.head;
  // Beast encodes versions as major * 10 + minor, so 20 means HTTP/2.0.
  head.version(20);
  if (head.method() == beast::http::verb::connect) {
    head.target(stream.authority);
  }
  // A host field sent by the client takes precedence over ":authority".
  if (head.count(beast::http::field::host) == 0 && !stream.authority.empty()) {
    head.set(beast::http::field::host, stream.authority);
  }
  if (!stream.cookie.empty()) {
    head.set(beast::http::field::cookie, stream.cookie);
  }
}

Http2ResponseFields::Http2ResponseFields(const beast::http::response_header<>& head)
    : status_(std::to_string(head.result_int())) {
  // Reserving room for every field means names_ never reallocates. A reallocation could move the
  // short strings whose data earlier nv entries point to.
  names_.reserve(static_cast<std::size_t>(std::distance(head.begin(), head.end())));
  // HTTP/2 puts ":status" first. Its entry points into status_, which is why copying the object is
  // deleted.
  fields_.push_back(make_nv(":status", status_));
  for (const auto& field : head) {
    if (is_connection_specific(field.name_string())) {
      continue;
    }
    // HTTP/2 requires lower-case names, while Beast keeps the case each field was inserted with.
    names_.push_back(lower(field.name_string()));
    fields_.push_back(make_nv(names_.back(), field.value()));
  }
}

} // namespace quav::http
