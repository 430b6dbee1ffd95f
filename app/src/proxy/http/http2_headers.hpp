#pragma once
// Between HTTP/2 header fields and the Beast heads of Request and Response.

#include "proxy/http/connection_limits.hpp"
#include "proxy/http/http2_stream.hpp"

#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quav::http {

// Largest request header list accepted, counted as HTTP/2 counts it (name + value + 32 a field).
inline constexpr std::size_t h2_max_header_list_size = max_request_head;

// Adds one received request field; false once the header list has grown past the limit.
bool add_request_field(Http2Stream& stream, std::string_view name, std::string_view value);

// Completes the request head after its last field: version 20, the target from ":path" (from
// ":authority" for CONNECT), Host from ":authority" when no host field came, cookie crumbs joined.
void finish_request_head(Http2Stream& stream);

// A response head as HTTP/2 fields: ":status" first, names in lower case, and none of the
// connection-specific fields that HTTP/2 forbids. Values point into the head, which must outlive
// the block.
class Http2ResponseFields {
public:
  explicit Http2ResponseFields(const beast::http::response_header<>& head);
  Http2ResponseFields(const Http2ResponseFields&) = delete;
  Http2ResponseFields& operator=(const Http2ResponseFields&) = delete;
  const nghttp2_nv* data() const { return fields_.data(); }
  std::size_t size() const { return fields_.size(); }

private:
  std::string status_;
  std::vector<std::string> names_;
  std::vector<nghttp2_nv> fields_;
};

} // namespace quav::http
