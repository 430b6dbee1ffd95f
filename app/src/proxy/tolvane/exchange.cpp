#include "proxy/tolvane/exchange.hpp"

#include "common/use_tuple.hpp"
#include "proxy/http/write_now.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <exception>
#include <utility>

namespace tolvane {
namespace {

using quav::use_tuple;
constexpr std::uint32_t header_limit = 64 * 1024;

using Result = boost::system::result<Exchanged, ExchangeFailure>;
using Serializer = http::request_serializer<http::buffer_body>;

// How the writing of the request body ended.
struct BodyWritten {
  bool whole = false;
  // Why it stopped short: the client's body could not be read, or the server's side failed.
  ClientError error{ClientErrorKind::send_request, {}};

  bool client_body_failed() const {
    return !whole && error.kind == ClientErrorKind::read_request_body;
  }
};

// How the wait for the final response head ended.
struct HeadRead {
  std::unique_ptr<ResponseParser> parser; // null when it failed
  boost::system::error_code error;
  bool nothing_back = false; // not a byte of any response came
};

std::unique_ptr<ResponseParser> new_parser(bool head_request) {
  auto parser = std::make_unique<ResponseParser>();
  parser->body_limit(boost::none);
  parser->header_limit(header_limit);
  parser->skip(head_request);
  return parser;
}

bool is_interim(unsigned status) { return status >= 100 && status < 200 && status != 101; }

net::awaitable<BodyWritten> write_body(Connection& connection, OutgoingRequest& request,
                                       Serializer& serializer, RequestBody& body) {
  while (!serializer.is_done()) {
    auto chunk = co_await body.next();
    if (!chunk)
      co_return BodyWritten{false, {ClientErrorKind::read_request_body, chunk.error()}};
    // An empty buffer with data set would go out as a chunk of its own: a second last-chunk.
    const bool more = chunk->size() != 0;
    request.body().data = more ? const_cast<void*>(chunk->data()) : nullptr;
    request.body().size = chunk->size();
    request.body().more = more;
    auto ec = co_await connection.visit([&](auto& stream) {
      return quav::http::write_now(stream, serializer, quav::http::WritePart::whole);
    });
    if (ec && ec != http::error::need_buffer)
      co_return BodyWritten{false, {ClientErrorKind::send_request, ec}};
  }
  co_return BodyWritten{true};
}

net::awaitable<HeadRead> read_final_head(Connection& connection, bool head_request) {
  bool interim_seen = false;
  for (;;) {
    auto parser = new_parser(head_request);
    auto [ec, n] = co_await connection.visit([&](auto& stream) {
      return http::async_read_header(stream, connection.buffer(), *parser, use_tuple);
    });
    if (ec)
      co_return HeadRead{nullptr, ec, !parser->got_some() && !interim_seen};
    if (!is_interim(parser->get().result_int()))
      co_return HeadRead{std::move(parser), {}, false};
    interim_seen = true;
  }
}

// The head ends the exchange, whatever the writer is doing; so does a client body that can no
// longer be read. A failed send leaves the reader to find the answer the server may have sent
// before it stopped reading.
struct UntilTheHead {
  net::cancellation_type operator()(const std::exception_ptr& failed,
                                    const BodyWritten& written) const {
    return failed || written.client_body_failed() ? net::cancellation_type::terminal
                                                  : net::cancellation_type::none;
  }
  net::cancellation_type operator()(const std::exception_ptr&, const HeadRead&) const {
    return net::cancellation_type::terminal;
  }
};

// The body is written and the answer read at the same time, on one strand: a server may answer
// (413, 401) and stop reading long before the body's end.
net::awaitable<std::pair<BodyWritten, HeadRead>> write_while_reading(Connection& connection,
                                                                     OutgoingRequest& request,
                                                                     Serializer& serializer,
                                                                     RequestBody& body) {
  auto strand = net::make_strand(co_await net::this_coro::executor);
  auto [order, write_failed, written, read_failed, head] =
      co_await net::experimental::make_parallel_group(
          net::co_spawn(strand, write_body(connection, request, serializer, body), net::deferred),
          net::co_spawn(strand, read_final_head(connection, request.method() == http::verb::head),
                        net::deferred))
          .async_wait(UntilTheHead{}, net::use_awaitable);
  // Only the side that ended the exchange tells how it went. The other, stopped by it, may end in
  // an exception (operation_aborted, when the stop came between two of its operations); a writer
  // stopped that way has not sent the body whole, which `written` then says.
  const bool writer_ended_it = order[0] == 0;
  if (write_failed && writer_ended_it)
    std::rethrow_exception(write_failed);
  if (read_failed && !(writer_ended_it && written.client_body_failed()))
    std::rethrow_exception(read_failed);
  co_return std::pair{std::move(written), std::move(head)};
}

Result settle(const Connection& connection, http::verb method, const RequestBody& body,
              BodyWritten written, HeadRead head) {
  if (head.parser)
    return Exchanged{std::move(head.parser), written.whole};
  if (written.client_body_failed())
    return ExchangeFailure{written.error, false};
  // A request that did not reach the server whole cannot have taken effect.
  const bool may_send_again = head.nothing_back && connection.reused && body.replayable() &&
                              (!written.whole || may_repeat(method));
  const bool send_failed =
      !written.whole && written.error.cause && written.error.cause != net::error::operation_aborted;
  if (send_failed)
    return ExchangeFailure{written.error, may_send_again};
  const auto kind =
      head.nothing_back ? ClientErrorKind::connection_closed : ClientErrorKind::read_response_head;
  return ExchangeFailure{{kind, head.error}, may_send_again};
}

} // namespace

bool may_repeat(http::verb method) {
  switch (method) {
  case http::verb::get:
  case http::verb::head:
  case http::verb::options:
  case http::verb::trace:
  case http::verb::put:
  case http::verb::delete_:
    return true;
  default:
    return false;
  }
}

net::awaitable<Result> exchange(Connection& connection, OutgoingRequest& request, RequestBody& body) {
  request.body() = {};
  request.body().more = true;
  Serializer serializer(request);
  auto header_ec = co_await connection.visit([&](auto& stream) {
    return quav::http::write_now(stream, serializer, quav::http::WritePart::header);
  });
  if (header_ec)
    co_return ExchangeFailure{{ClientErrorKind::send_request, header_ec},
                              connection.reused && body.replayable()};

  // A request without a body (the usual GET) has nothing that could keep its answer waiting.
  if (body.known_empty()) {
    auto written = co_await write_body(connection, request, serializer, body);
    if (!written.whole)
      co_return ExchangeFailure{written.error, connection.reused && body.replayable()};
    auto head = co_await read_final_head(connection, request.method() == http::verb::head);
    co_return settle(connection, request.method(), body, std::move(written), std::move(head));
  }
  auto [written, head] = co_await write_while_reading(connection, request, serializer, body);
  co_return settle(connection, request.method(), body, std::move(written), std::move(head));
}

} // namespace tolvane
