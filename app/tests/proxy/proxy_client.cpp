/*
 * Blocking Beast helpers for HTTP/1.1 on 127.0.0.1. OpenExchange writes the whole request in its
 * constructor, then reads the head and the body in two steps through one parser, so a test can act
 * in between. ask and ask_raw each make a full round trip on a new connection.
 */
#include "proxy_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

namespace quav::test {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

OpenExchange::OpenExchange(std::uint16_t port, const Ask& ask) {
  socket_.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
  // 11 is Beast's encoding of HTTP/1.1.
  http::request<http::string_body> request(ask.method, ask.target, 11);
  if (ask.with_host)
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [name, value] : ask.headers)
    request.insert(name, value);
  request.body() = ask.body;
  // POST and PUT get Content-Length even when empty, for example "Content-Length: 0", so the
  // server does not wait for a body.
  if (!ask.body.empty() || ask.method == http::verb::post || ask.method == http::verb::put)
    request.prepare_payload();
  http::write(socket_, request);
  // Lifts Beast's default body size limit.
  parser_.body_limit(boost::none);
  // A HEAD answer has no body to read, even when its headers announce a length.
  parser_.skip(ask.method == http::verb::head);
}

Answer OpenExchange::read_head() {
  http::read_header(socket_, buffer_, parser_);
  return Answer{parser_.get().result_int(), parser_.get().base(), {}};
}

std::string OpenExchange::read_rest() {
  // Continues with the same parser and buffer, so bytes read past the head are not lost.
  http::read(socket_, buffer_, parser_);
  return parser_.get().body();
}

Answer ask(std::uint16_t port, const Ask& request) {
  OpenExchange exchange(port, request);
  auto answer = exchange.read_head();
  answer.body = exchange.read_rest();
  return answer;
}

Answer ask_raw(std::uint16_t port, const std::string& raw) {
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
  net::write(socket, net::buffer(raw));
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  return Answer{response.result_int(), response.base(), response.body()};
}

} // namespace quav::test
