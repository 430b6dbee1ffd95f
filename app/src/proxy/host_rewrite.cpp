/*
 * Wraps the next service so that the request reaches the remote server under its own host name.
 * The response is rewritten on the way back: the first Location of a redirect has the remote name
 * replaced by the client's Host, and each text Set-Cookie value with "Secure" loses that attribute
 * and its SameSite=None.
 */
#include "proxy/host_rewrite.hpp"

#include "proxy/header_text.hpp"

#include <vector>

namespace quav::proxy {

namespace beast_http = boost::beast::http;

namespace {

// Copies every value first, since erasing the fields ends them. The caller reinserts the copies
// after all other fields.
std::vector<std::string> take_all(beast_http::fields& fields, beast_http::field name) {
  std::vector<std::string> values;
  auto [first, last] = fields.equal_range(name);
  for (auto it = first; it != last; ++it)
    values.emplace_back(it->value());
  fields.erase(name);
  return values;
}

void rewrite_location(beast_http::response_header<>& head, std::string_view remote,
                      std::string_view local) {
  auto status = head.result_int();
  if (status < 300 || status > 399 || head.find(beast_http::field::location) == head.end())
    return;
  // Only the first value is rewritten. All values go back in their original order, now placed
  // after the other fields.
  auto values = take_all(head, beast_http::field::location);
  if (is_header_text(values.front()))
    values.front() = replace_all(values.front(), remote, local);
  for (const auto& value : values)
    head.insert(beast_http::field::location, value);
}

// Values that are not text go back unchanged: the rule is defined on text only.
void rewrite_cookies(beast_http::response_header<>& head) {
  if (head.find(beast_http::field::set_cookie) == head.end())
    return;
  for (const auto& value : take_all(head, beast_http::field::set_cookie))
    head.insert(beast_http::field::set_cookie,
                is_header_text(value) ? rewrite_set_cookie(value) : value);
}

} // namespace

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would match at every position without the search moving on.
  if (from.empty())
    return std::string(text);
  std::string result;
  std::size_t start = 0;
  // The search resumes after the previous hit, so matches never overlap: "aaa" with "aa" replaced
  // by "b" gives "ba".
  for (auto hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, start)) {
    result.append(text.substr(start, hit - start));
    result.append(to);
    start = hit + from.size();
  }
  result.append(text.substr(start));
  return result;
}

std::string rewrite_set_cookie(std::string_view value) {
  if (value.find("Secure") == std::string_view::npos)
    return std::string(value);
  auto result = replace_all(value, "SameSite=None", "SameSite=Lax");
  // Example: "id=1; Secure; SameSite=None" becomes "id=1; SameSite=Lax" by the first pattern. A
  // trailing "; Secure" goes by the second.
  for (std::string_view removed : {" Secure;", "; Secure", ";Secure", "Secure; "})
    result = replace_all(result, removed, "");
  return result;
}

http::net::awaitable<http::Response> rewrite_host_and_cookies(std::shared_ptr<ProxyState> state,
                                                              http::Request request,
                                                              http::Service next) {
  auto remote = remote_host(*state);
  // A Host that is not text is remembered as empty text, as if it were absent.
  auto local = first_text_value(request.head, beast_http::field::host);
  request.head.erase(beast_http::field::host);
  request.head.set(beast_http::field::host, remote);
  auto response = co_await next(std::move(request));
  rewrite_location(response.head, remote, local);
  rewrite_cookies(response.head);
  co_return response;
}

} // namespace quav::proxy
