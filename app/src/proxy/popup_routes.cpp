/*
 * Turns requests on the popup routes into popup page messages. The GET route takes the method,
 * target and host from the head. The POST route first checks the content type and buffers up to 2
 * MiB of form body, then carries the fields as JSON. Both answer 400 to a request without a text
 * Host header. Otherwise they await the send on the page channel and answer {success: true}, even
 * when the receiver is gone and the message comes back.
 */
#include "proxy/popup_routes.hpp"

#include "common/print_line.hpp"
#include "proxy/header_text.hpp"
#include "proxy/http/responses.hpp"

#include <boost/beast/http/error.hpp>

namespace quav::proxy {

namespace beast_http = boost::beast::http;
using beast_http::status;

namespace {

// 2 * 1024 * 1024 = 2,097,152 bytes; a larger body gets 413.
constexpr std::size_t form_body_limit = 2 * 1024 * 1024;
// Matched as a prefix, so parameters such as "; charset=utf-8" still pass.
constexpr std::string_view form_type = "application/x-www-form-urlencoded";

http::Response plain_text(status code, std::string body) {
  auto response = http::text_response(code, std::move(body));
  response.head.set(beast_http::field::content_type, "text/plain; charset=utf-8");
  return response;
}

// Without a host the popup has no address to load: refuse rather than post a broken message.
bool has_host(const beast_http::fields& headers) {
  auto it = headers.find(beast_http::field::host);
  return it != headers.end() && is_header_text(it->value());
}

http::net::awaitable<http::Response> post_popup(PopupRequest request, PageSender sender) {
  PageMessage message = popup_page_message(std::move(request));
  auto handed_back = co_await sender.send(std::move(message));
  // The receiving end is gone; this is only logged, and the client still gets success.
  if (handed_back)
    print_line("Error open popup message");
  co_return http::text_response(status::ok, "{success: true}");
}

} // namespace

PageMessage popup_page_message(PopupRequest request) {
  // The fields are joined without escaping, since the popup itself is built from the PopupRequest
  // carried alongside. For example, GET /openpopup/a with host h gives "popup-open
  // $|$method:GET$|$uri:/openpopup/a$|$host:h$|$body:".
  std::string text = "popup-open $|$method:";
  text.append(request.method).append("$|$uri:").append(request.target);
  text.append("$|$host:").append(request.host).append("$|$body:").append(request.body);
  return PageMessage(std::move(text), std::move(request));
}

http::net::awaitable<http::Response> handle_open_popup(http::Request request, PageSender sender) {
  if (!has_host(request.head))
    co_return http::empty_response(status::bad_request);
  // The body stays empty; the GET route never reads the request body.
  PopupRequest popup{std::string(request.head.method_string()), std::string(request.head.target()),
                     first_text_value(request.head, beast_http::field::host), ""};
  co_return co_await post_popup(std::move(popup), std::move(sender));
}

http::net::awaitable<http::Response> handle_open_popup_post(std::string target,
                                                            const beast_http::fields& headers,
                                                            FormFields form, PageSender sender) {
  if (!has_host(headers))
    co_return http::empty_response(status::bad_request);
  PopupRequest popup{"POST", std::move(target), first_text_value(headers, beast_http::field::host),
                     form_fields_json(form)};
  co_return co_await post_popup(std::move(popup), std::move(sender));
}

http::Service open_popup_route(PageSender sender) {
  // The sender is copied into each call, so each running request counts as one more sending end.
  return [sender = std::move(sender)](http::Request request) {
    return handle_open_popup(std::move(request), sender);
  };
}

namespace {

http::net::awaitable<http::Response> extract_form_and_post(http::Request request,
                                                           PageSender sender) {
  auto type = request.head.find(beast_http::field::content_type);
  if (type == request.head.end() || !is_header_text(type->value()) ||
      !type->value().starts_with(form_type))
    co_return plain_text(status::unsupported_media_type, "Form requests must have `Content-Type: "
                                                         "application/x-www-form-urlencoded`");
  auto body = co_await http::read_whole_body(std::move(request.body), form_body_limit);
  // Only body_limit means the body is too large; any other read error counts as a body that broke
  // off.
  if (!body && body.error() == beast_http::error::body_limit)
    co_return plain_text(status::payload_too_large,
                         "Failed to buffer the request body: length limit exceeded");
  if (!body)
    co_return plain_text(status::bad_request,
                         "Failed to buffer the request body: " + body.error().message());
  co_return co_await handle_open_popup_post(std::string(request.head.target()), request.head,
                                            parse_form_fields(*body), std::move(sender));
}

} // namespace

http::Service open_popup_post_route(PageSender sender) {
  return [sender = std::move(sender)](http::Request request) {
    return extract_form_and_post(std::move(request), sender);
  };
}

} // namespace quav::proxy
