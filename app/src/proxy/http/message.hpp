#pragma once
// The request and response records that every layer, handler and the forwarder pass along.
// Heads are Beast headers; bodies are streams read as they arrive, never held whole.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/system/result.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quav::http {

namespace net = boost::asio;
namespace beast = boost::beast;

// A message body, pulled piece by piece. Implementations honour per-operation cancellation.
class BodyReader {
public:
  virtual ~BodyReader() = default;
  // Copies the next bytes of the body into `buffer`; 0 means the body has ended.
  virtual net::awaitable<boost::system::result<std::size_t>>
  read_some(net::mutable_buffer buffer) = 0;
  // Copies body bytes that are at hand, without waiting for any; 0 when none are, which does
  // not say that the body has ended. A writer sends them along with the head.
  virtual std::size_t read_ready(net::mutable_buffer) { return 0; }
  // The body's length as its message's framing stated it, once parsed and held to; none when
  // the end is marked within the body (chunked) or unknown.
  virtual std::optional<std::uint64_t> stated_length() const { return std::nullopt; }

  // The rest of a body that comes unchanged from a plain socket: `length` bytes, none of them
  // read ahead. A writer may move them from the socket itself, saving their copy through user
  // space, and then calls `rest_taken()`; this reader is not read again.
  struct SocketRest {
    net::ip::tcp::socket& socket;
    std::uint64_t length;
  };
  virtual std::optional<SocketRest> socket_rest() { return std::nullopt; }
  // All of `socket_rest()` has been taken from the socket.
  virtual void rest_taken() {}
};

// No reader means an empty body.
using Body = std::unique_ptr<BodyReader>;

struct Request {
  beast::http::request_header<> head;
  Body body;
};

struct Response {
  beast::http::response_header<> head;
  Body body;
};

// A request service: it always answers (errors become statuses).
using Service = std::function<net::awaitable<Response>(Request)>;

// Middleware: answers on its own, or hands the request to `next` and returns what comes back.
using Layer = std::function<net::awaitable<Response>(Request, Service next)>;

} // namespace quav::http
