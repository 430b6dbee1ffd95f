#pragma once
// A blocking HTTP/1.1 client for tests, one connection per request, 127.0.0.1 only.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quav::test {

struct Answer {
  unsigned status = 0;
  boost::beast::http::fields headers;
  std::string body;
};

struct Ask {
  explicit Ask(std::string target_,
               boost::beast::http::verb method_ = boost::beast::http::verb::get)
      : method(method_), target(std::move(target_)) {}
  Ask& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Ask& with_body(std::string text) {
    body = std::move(text);
    return *this;
  }
  // The client's own Host header ("127.0.0.1:port") is left out.
  Ask& without_host() {
    with_host = false;
    return *this;
  }

  boost::beast::http::verb method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool with_host = true;
};

// A connection whose answer head is read before its body.
class OpenExchange {
public:
  OpenExchange(std::uint16_t port, const Ask& ask);
  Answer read_head();
  std::string read_rest();

private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  boost::beast::flat_buffer buffer_;
  boost::beast::http::response_parser<boost::beast::http::string_body> parser_;
};

Answer ask(std::uint16_t port, const Ask& ask);

// Sends `raw` bytes and reads one answer.
Answer ask_raw(std::uint16_t port, const std::string& raw);

} // namespace quav::test
