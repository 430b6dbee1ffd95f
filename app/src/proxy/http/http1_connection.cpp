#include "proxy/http/http1_connection.hpp"

#include "common/use_tuple.hpp"
#include "proxy/http/deadlines.hpp"
#include "proxy/http/responses.hpp"
#include "proxy/http/splice_relay.hpp"
#include "proxy/http/stoppable.hpp"
#include "proxy/http/write_now.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>

namespace quav::http {

namespace {

namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

constexpr std::size_t relay_chunk = 64 * 1024;
// What the connection holds of the client's bytes at most: a whole head, or a chunk's size line
// or the trailer section, which must be read whole before they can be parsed. A longer one is
// refused rather than buffered without end.
constexpr std::size_t max_buffered = max_request_head + 16 * 1024;
// What a client may still send once it has been answered before its request was read whole.
// Enough for what a client has in flight when it sees the answer and stops sending; a client
// that sends on is not waited for.
constexpr std::size_t max_lingering = 8 * 1024 * 1024;

struct Connection : std::enable_shared_from_this<Connection> {
  Connection(tcp::socket s, const ConnectionLimits& l)
      : socket(std::move(s)), limits(l), deadlines(Deadlines::of(socket.get_executor())),
        buffer(max_buffered) {}

  // Where response bodies pass through: large, since every piece costs a read and a write on
  // each side, and kept for the connection's next responses, since allocating that much per
  // response costs more than a small answer.
  net::mutable_buffer relay_buffer() {
    if (!relay)
      relay = std::make_unique_for_overwrite<char[]>(relay_chunk);
    return net::buffer(relay.get(), relay_chunk);
  }

  // Ends the connection at once: the descriptor is released and every wait on it ends.
  void close() {
    error_code ignored;
    socket.close(ignored);
  }

  tcp::socket socket;
  const ConnectionLimits limits;
  Deadlines& deadlines;
  beast::flat_buffer buffer;
  std::unique_ptr<char[]> relay;
  char peeked = 0; // where the watch for a client gone peeks
  // While no request is in progress: when the connection is closed unless a head has come.
  std::optional<Deadlines::Entry> wait_limit;
  std::uint64_t waits = 0; // tells the current wait from an ended one
  // The last request was answered before its body was read whole: the client may still be
  // sending it.
  bool answered_early = false;
};

using Parser = http::request_parser<http::buffer_body>;

// Closes the connection unless a request head has arrived in full within `limit`. An idle wait
// that ends with a head begun gives that head the head time limit to end. When descriptors run
// short, waiting connections are the ones closed first.
void limit_wait(const std::shared_ptr<Connection>& connection, Deadlines::Clock::duration limit,
                bool idle) {
  const auto wait = ++connection->waits;
  auto expire = [weak = connection->weak_from_this(), wait, idle] {
    auto connection = weak.lock();
    if (!connection || connection->waits != wait)
      return;
    if (idle && connection->buffer.size() != 0)
      limit_wait(connection, connection->limits.head_timeout, false);
    else
      connection->close();
  };
  auto executor = connection->socket.get_executor();
  connection->wait_limit.reset();
  connection->wait_limit.emplace(connection->deadlines.add(
      Deadlines::Clock::now() + limit, executor, std::move(expire), Deadlines::Early::when_short));
}

void end_wait(Connection& connection) {
  ++connection.waits;
  connection.wait_limit.reset();
}

// One request on the connection, shared by the loop and the request's body reader.
struct Exchange {
  Exchange(std::shared_ptr<Connection> c, std::shared_ptr<StopSource> gone)
      : connection(std::move(c)), client_gone(std::move(gone)) {
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.header_limit(max_request_head);
  }
  std::shared_ptr<Connection> connection;
  std::shared_ptr<StopSource> client_gone;
  Parser parser;
  bool expects_continue = false;
  // The body could not be parsed: whatever the service made of it, the client gets 400.
  bool malformed_body = false;
  bool watching = false;
  bool answered = false;
};

// Stops the connection's work when the client closes its connection while its request is being
// answered, the answer's body included: a client gone while the body waits for the upstream
// releases both connections at once. Only once the request has been read whole is the
// connection's next byte the client's to send; a byte of the next request means the client is
// still there, and nothing more can be learnt.
void watch_client(std::shared_ptr<Exchange> exchange) {
  auto connection = exchange->connection;
  if (exchange->answered || connection->buffer.size() != 0 || exchange->client_gone->ended())
    return;
  exchange->watching = true;
  auto& socket = connection->socket;
  // A peek rather than a wait for readiness: once the request has drained the socket, the
  // event loop queues it without a system call of its own.
  socket.async_receive(net::buffer(&connection->peeked, 1), tcp::socket::message_peek,
                       [connection, stop = exchange->client_gone](error_code ec, std::size_t) {
                         if (ec && ec != net::error::operation_aborted)
                           stop->request_stop();
                       });
}

// Arms the watch once the request's work has gone as far as it can without waiting: off the
// answer's path, and not at all for a request answered at once.
void watch_client_soon(std::shared_ptr<Exchange> exchange) {
  auto executor = exchange->connection->socket.get_executor();
  net::post(executor,
            [exchange = std::move(exchange)]() mutable { watch_client(std::move(exchange)); });
}

// A request that cannot be parsed, as opposed to a connection that ended.
bool is_malformed(const error_code& ec) {
  return ec.category() == make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

class RequestBody : public BodyReader {
public:
  explicit RequestBody(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}

  net::awaitable<boost::system::result<std::size_t>>
  read_some(net::mutable_buffer buffer) override {
    auto& parser = exchange_->parser;
    auto& connection = *exchange_->connection;
    while (!parser.is_done()) {
      if (exchange_->expects_continue) {
        exchange_->expects_continue = false;
        static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [ec, n] = co_await net::async_write(connection.socket, net::buffer(go_on), use_tuple);
        if (ec)
          co_return ec;
      }
      parser.get().body().data = buffer.data();
      parser.get().body().size = buffer.size();
      // A read takes no more than the buffer's free room, which the head left at a few hundred
      // bytes: room for the caller's whole piece saves a read and a forwarded piece per 512 bytes.
      connection.buffer.reserve(std::min(buffer.size(), max_buffered));
      auto [ec, n] =
          co_await http::async_read_some(connection.socket, connection.buffer, parser, use_tuple);
      if (ec && ec != http::error::need_buffer) {
        exchange_->malformed_body = is_malformed(ec);
        co_return ec;
      }
      auto got = buffer.size() - parser.get().body().size;
      if (parser.is_done())
        watch_client(exchange_);
      if (got > 0)
        co_return got;
    }
    co_return 0;
  }

  std::optional<std::uint64_t> stated_length() const override {
    if (auto length = exchange_->parser.content_length())
      return *length;
    return std::nullopt;
  }

private:
  std::shared_ptr<Exchange> exchange_;
};

std::optional<std::uint64_t> content_length(const http::response_header<>& head) {
  auto it = head.find(http::field::content_length);
  if (it == head.end())
    return std::nullopt;
  std::uint64_t value = 0;
  auto text = it->value();
  auto end = text.data() + text.size();
  if (text.empty() || std::from_chars(text.data(), end, value).ptr != end)
    return std::nullopt;
  return value;
}

bool has_no_body(unsigned status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// A client that takes longer than the write limit to take what waits for it loses its
// connection.
Deadlines::Entry limit_write(Connection& connection) {
  return connection.deadlines.add(Deadlines::Clock::now() + connection.limits.write_timeout,
                                  connection.socket.get_executor(),
                                  [weak = connection.weak_from_this()] {
                                    if (auto connection = weak.lock())
                                      connection->close();
                                  });
}

// Writes what the serializer has ready, within the write limit.
net::awaitable<error_code> write_limited(Connection& connection,
                                         http::response_serializer<http::buffer_body>& serializer,
                                         WritePart part) {
  co_return co_await write_now(connection.socket, serializer, part,
                               [&connection] { return limit_write(connection); });
}

// Writes the response whose body is all in its buffer, within the write limit.
net::awaitable<error_code> write_whole_limited(Connection& connection,
                                               http::response<http::buffer_body>& message) {
  co_return co_await write_whole_now(connection.socket, message,
                                     [&connection] { return limit_write(connection); });
}

// Below this, a pipe costs more system calls than the copies it saves.
constexpr std::uint64_t min_spliced = relay_chunk;

// The rest of the body passed from the upstream's socket to the client's in the kernel, when it
// comes unchanged and is long enough; none when it cannot be. Returns whether all of it went.
net::awaitable<std::optional<bool>> splice_rest(Connection& connection, BodyReader& body,
                                                std::uint64_t left) {
  auto rest = body.socket_rest();
  if (!rest || rest->length != left || left < min_spliced)
    co_return std::nullopt;
  auto pipe = KernelPipe::open();
  if (!pipe)
    co_return std::nullopt;
  auto ec = co_await splice_relay(*pipe, rest->socket, connection.socket, left,
                                  [&connection] { return limit_write(connection); });
  if (ec)
    co_return false;
  body.rest_taken();
  co_return true;
}

// Writes the response and streams its body. Returns whether the connection may carry another
// request.
net::awaitable<bool> write_response(Connection& connection, Response response, http::verb method,
                                    unsigned version, bool keep_alive) {
  auto& head = response.head;
  head.version(version);
  auto length = content_length(head);
  bool head_only = method == http::verb::head || has_no_body(head.result_int());
  bool close_delimited = false;
  if (!head_only) {
    if (!response.body) {
      head.erase(http::field::transfer_encoding);
      head.set(http::field::content_length, "0");
    } else if (!length) {
      if (version >= 11) {
        head.erase(http::field::content_length);
      } else {
        head.erase(http::field::transfer_encoding);
        close_delimited = true;
        keep_alive = false;
      }
    }
  }
  http::response<http::buffer_body> message(std::move(head));
  if (!head_only && response.body && !length && version >= 11)
    message.chunked(true);
  message.keep_alive(keep_alive);
  http::response_serializer<http::buffer_body> serializer(message);

  if (head_only || !response.body) {
    message.body().data = nullptr;
    message.body().more = false;
    auto ec = co_await write_whole_limited(connection, message);
    co_return !ec && keep_alive;
  }

  auto chunk = connection.relay_buffer();
  // Body bytes already at hand go out in one write with the head.
  std::size_t at_hand = response.body->read_ready(chunk);
  if (length && at_hand != 0 && at_hand == *length) {
    message.body().data = chunk.data();
    message.body().size = at_hand;
    message.body().more = false;
    auto ec = co_await write_whole_limited(connection, message);
    co_return !ec && keep_alive;
  }
  if (at_hand == 0) {
    auto ec = co_await write_limited(connection, serializer, WritePart::header);
    if (ec)
      co_return false;
  }
  std::uint64_t sent = 0;
  for (;;) {
    if (at_hand == 0 && length) {
      if (auto spliced = co_await splice_rest(connection, *response.body, *length - sent))
        co_return spliced.value() && keep_alive;
    }
    boost::system::result<std::size_t> got = at_hand;
    if (at_hand == 0)
      got = co_await response.body->read_some(chunk);
    at_hand = 0;
    if (!got)
      co_return false; // the body broke off: the client must not take it for whole
    if (length && *got > *length - sent)
      co_return false;
    sent += *got;
    // A stated length, once reached, ends the body with this piece: no empty write after it.
    const bool last = *got == 0 || (length && sent == *length);
    message.body().data = *got ? chunk.data() : nullptr;
    message.body().size = *got;
    message.body().more = !last;
    auto write_error = co_await write_limited(connection, serializer, WritePart::whole);
    if (write_error && write_error != http::error::need_buffer)
      co_return false;
    if (last)
      break;
  }
  co_return keep_alive && !close_delimited && (!length || sent == *length);
}

net::awaitable<void> answer_bad_request(Connection& connection, http::status status) {
  http::response<http::empty_body> answer(status, 11);
  answer.keep_alive(false);
  answer.prepare_payload();
  co_await http::async_write(connection.socket, answer, use_tuple);
}

// A field line that continues the one before it (obsolete line folding). Receivers join such
// lines in different ways, so a request that holds one is refused rather than read one way here
// and another way further on.
bool has_folded_line(std::string_view head) {
  return head.find("\r\n ") != std::string_view::npos ||
         head.find("\r\n\t") != std::string_view::npos;
}

// Reads the next request head into the parser, the connection's buffer bounding it. Once it has
// to wait for the client, the wait is limited: by the head time limit for a connection's first
// request, by the idle one for the next.
net::awaitable<error_code> read_head(Connection& connection, Parser& parser, bool first) {
  auto& buffer = connection.buffer;
  bool limited = false;
  for (;;) {
    if (buffer.size() != 0) {
      error_code ec;
      auto used = parser.put(buffer.data(), ec);
      if (parser.is_header_done()) {
        const bool folded = has_folded_line({static_cast<const char*>(buffer.data().data()), used});
        buffer.consume(used);
        co_return folded ? make_error_code(http::error::bad_value) : ec;
      }
      buffer.consume(used);
      if (ec != http::error::need_more)
        co_return ec;
    }
    auto room = beast::read_size(buffer, relay_chunk);
    if (room == 0)
      co_return make_error_code(http::error::buffer_overflow);
    if (!limited) {
      limited = true;
      auto self = connection.shared_from_this();
      if (first)
        limit_wait(self, connection.limits.head_timeout, false);
      else
        limit_wait(self, connection.limits.idle_timeout, true);
    }
    auto [ec, n] = co_await connection.socket.async_read_some(buffer.prepare(room), use_tuple);
    if (ec)
      co_return ec;
    buffer.commit(n);
  }
}

// Framing that another receiver could read differently (RFC 9112, 6.1 and 6.3): a transfer
// coding list that does not end in one "chunked", a Transfer-Encoding in an HTTP/1.0 request,
// more than one Host. Both Content-Length and Transfer-Encoding the parser refuses itself.
bool has_ambiguous_framing(const Parser& parser) {
  const auto& head = parser.get();
  if (head.count(http::field::host) > 1)
    return true;
  if (head.find(http::field::transfer_encoding) == head.end())
    return false;
  return head.version() < 11 || !parser.chunked();
}

// Answers the connection's requests one after another until it ends.
net::awaitable<void> serve_requests(std::shared_ptr<Connection> connection,
                                    std::shared_ptr<const Service> service,
                                    std::shared_ptr<StopSource> client_gone) {
  for (bool first = true;; first = false) {
    auto exchange = std::make_shared<Exchange>(connection, client_gone);
    auto ec = co_await read_head(*connection, exchange->parser, first);
    end_wait(*connection);
    if (!ec && has_ambiguous_framing(exchange->parser))
      ec = http::error::bad_transfer_encoding;
    if (ec) {
      if (ec == http::error::header_limit)
        co_await answer_bad_request(*connection, http::status::request_header_fields_too_large);
      else if (is_malformed(ec))
        co_await answer_bad_request(*connection, http::status::bad_request);
      else
        break;
      connection->answered_early = true;
      break;
    }
    auto& message = exchange->parser.get();
    auto method = message.method();
    auto version = message.version();
    bool keep_alive = message.keep_alive();
    Request request;
    if (exchange->parser.is_done()) {
      watch_client_soon(exchange);
    } else {
      exchange->expects_continue =
          version >= 11 && beast::iequals(message[http::field::expect], "100-continue");
      request.body = std::make_unique<RequestBody>(exchange);
    }
    // The parser keeps what it needs for the body apart from the head's fields.
    request.head = std::move(message.base());

    auto response = co_await (*service)(std::move(request));
    if (exchange->malformed_body) {
      co_await answer_bad_request(*connection, http::status::bad_request);
      connection->answered_early = true;
      break;
    }
    bool reusable =
        co_await write_response(*connection, std::move(response), method, version, keep_alive);
    // Ends the watch: the next request is read on this socket next.
    exchange->answered = true;
    if (exchange->watching)
      connection->socket.cancel();
    // A body the service left unread would be taken for the next request.
    if (!exchange->parser.is_done()) {
      connection->answered_early = true;
      break;
    }
    if (!reusable)
      break;
  }
}

// Closing with the client's bytes unread makes the kernel reset the connection, and a client
// still sending its request would often fail on its next write and lose the answer it was sent.
// So once the connection has said it sends no more, what comes is read and dropped until the
// client closes, within a short time and a bounded amount: a client that sends on holds the
// connection no longer. When descriptors run short, such connections are closed first.
net::awaitable<void> drop_the_rest(Connection& connection) {
  auto limit = connection.deadlines.add(
      Deadlines::Clock::now() + connection.limits.linger_time, connection.socket.get_executor(),
      [weak = connection.weak_from_this()] {
        if (auto connection = weak.lock())
          connection->close();
      },
      Deadlines::Early::when_short);
  auto dropped = connection.relay_buffer();
  for (std::size_t taken = 0; taken < max_lingering;) {
    auto [ec, n] = co_await connection.socket.async_read_some(dropped, use_tuple);
    if (ec)
      break;
    taken += n;
  }
}

} // namespace

net::awaitable<void> serve_http1(tcp::socket socket, std::string already_read,
                                 std::shared_ptr<const Service> service, ConnectionLimits limits) {
  auto connection = std::make_shared<Connection>(std::move(socket), limits);
  auto preread = connection->buffer.prepare(already_read.size());
  connection->buffer.commit(net::buffer_copy(preread, net::buffer(already_read)));
  // A client that goes away ends the work for its request wherever that work is.
  auto client_gone = std::make_shared<StopSource>();
  try {
    co_await run_stoppable(serve_requests(connection, std::move(service), client_gone),
                           client_gone);
  } catch (...) {
    // A pending watch keeps the connection alive; closing the socket ends it, and the client
    // learns at once that no answer is coming.
    connection->close();
    throw;
  }
  end_wait(*connection);
  error_code ignored;
  connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
  if (connection->answered_early)
    co_await drop_the_rest(*connection);
}

} // namespace quav::http
