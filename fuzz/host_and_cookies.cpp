// The Host and cookie layer on arbitrary response heads from the remote server and arbitrary
// Host values from the client: the remote server always sees one Host, its own; a redirect's
// first Location names the client's Host in place of the remote host; every Set-Cookie value
// comes back rewritten (text) or unchanged (not text), in order; status and the rest stay.
// Input: the client's Host value, a line feed, then the remote server's response head.

#include "proxy/header_text.hpp"
#include "proxy/host_rewrite.hpp"
#include "proxy/proxy_state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace net = boost::asio;
namespace beast_http = boost::beast::http;

namespace {

constexpr std::string_view remote = "remote.example:8443";

void require_at(bool holds, int line) {
  if (!holds) {
    std::fprintf(stderr, "property broken at line %d\n", line);
    std::abort();
  }
}
#define require(holds) require_at((holds), __LINE__)

std::vector<std::string> values_of(const beast_http::fields& fields, beast_http::field name) {
  std::vector<std::string> values;
  auto [first, last] = fields.equal_range(name);
  for (auto it = first; it != last; ++it)
    values.emplace_back(it->value());
  return values;
}

std::string model_replace(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (!from.empty() && text.substr(at).starts_with(from)) {
      out += to;
      at += from.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

// A field value's leading and trailing blanks are not part of it (the header container drops
// them, and so would any peer's parser): a rewrite that leaves some, as ";Secure a=" -> " a=",
// is the same value on the wire.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto newline = input.find('\n');
  if (newline == std::string_view::npos)
    return 0;
  std::string_view host = input.substr(0, newline);

  // Only heads that an HTTP parser accepts can come from the remote server.
  beast_http::response_parser<beast_http::empty_body> parser;
  parser.eager(false);
  boost::system::error_code ec;
  parser.put(net::buffer(input.substr(newline + 1)), ec);
  if (ec || !parser.is_header_done())
    return 0;
  const beast_http::response_header<> upstream_head = parser.get().base();

  quav::http::Request request;
  request.head.method(beast_http::verb::get);
  request.head.target("/p");
  bool host_sent = quav::proxy::is_valid_header_value(host) &&
                   host.find_first_of("\r\n") == std::string_view::npos;
  if (host_sent)
    request.head.set(beast_http::field::host, host);

  auto state = std::make_shared<quav::proxy::ProxyState>("key", "dev", std::string(remote));
  std::vector<std::string> hosts_seen;
  quav::http::Service next =
      [&](quav::http::Request inner) -> net::awaitable<quav::http::Response> {
    hosts_seen = values_of(inner.head, beast_http::field::host);
    co_return quav::http::Response{upstream_head, nullptr};
  };
  net::io_context io;
  auto pending = net::co_spawn(
      io, quav::proxy::rewrite_host_and_cookies(state, std::move(request), next), net::use_future);
  io.run();
  auto response = pending.get();

  require(hosts_seen == std::vector<std::string>{std::string(remote)});
  require(response.head.result_int() == upstream_head.result_int());

  std::string local =
      host_sent && quav::proxy::is_header_text(host) ? std::string(trim_blanks(host)) : "";
  auto locations_in = values_of(upstream_head, beast_http::field::location);
  auto locations_out = values_of(response.head, beast_http::field::location);
  require(locations_in.size() == locations_out.size());
  bool redirect = upstream_head.result_int() >= 300 && upstream_head.result_int() <= 399;
  for (std::size_t i = 0; i < locations_in.size(); ++i) {
    bool rewritten = i == 0 && redirect && quav::proxy::is_header_text(locations_in[0]);
    require(
        trim_blanks(locations_out[i]) ==
        trim_blanks(rewritten ? model_replace(locations_in[i], remote, local) : locations_in[i]));
  }

  auto cookies_in = values_of(upstream_head, beast_http::field::set_cookie);
  auto cookies_out = values_of(response.head, beast_http::field::set_cookie);
  require(cookies_in.size() == cookies_out.size());
  for (std::size_t i = 0; i < cookies_in.size(); ++i)
    require(trim_blanks(cookies_out[i]) ==
            trim_blanks(quav::proxy::is_header_text(cookies_in[i])
                            ? quav::proxy::rewrite_set_cookie(cookies_in[i])
                            : cookies_in[i]));

  std::size_t others_in = 0, others_out = 0;
  for (const auto& field : upstream_head)
    others_in += field.name() != beast_http::field::location &&
                 field.name() != beast_http::field::set_cookie;
  for (const auto& field : response.head)
    others_out += field.name() != beast_http::field::location &&
                  field.name() != beast_http::field::set_cookie;
  require(others_in == others_out);
  return 0;
}
