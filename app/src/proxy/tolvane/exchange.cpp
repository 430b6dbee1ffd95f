#include "proxy/tolvane/exchange.hpp"

#include "proxy/http/write_now.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

namespace tolvane {
namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::uint32_t header_limit = 64 * 1024;

using Result = boost::system::result<std::unique_ptr<ResponseParser>, ExchangeFailure>;

net::awaitable<boost::system::result<void, ExchangeFailure>>
write_request(Connection& connection, OutgoingRequest& request, RequestBody& body) {
  const auto failed = [&](boost::system::error_code ec) {
    return ExchangeFailure{{ClientErrorKind::send_request, ec},
                           connection.reused && body.replayable()};
  };
  request.body() = {};
  request.body().more = true;
  http::request_serializer<http::buffer_body> serializer(request);
  auto header_ec = co_await connection.visit([&](auto& stream) {
    return quav::http::write_now(stream, serializer, quav::http::WritePart::header);
  });
  if (header_ec)
    co_return failed(header_ec);

  while (!serializer.is_done()) {
    auto chunk = co_await body.next();
    if (!chunk)
      co_return ExchangeFailure{{ClientErrorKind::read_request_body, chunk.error()}, false};
    // An empty buffer with data set would go out as a chunk of its own: a second last-chunk.
    const bool more = chunk->size() != 0;
    request.body().data = more ? const_cast<void*>(chunk->data()) : nullptr;
    request.body().size = chunk->size();
    request.body().more = more;
    auto ec = co_await connection.visit([&](auto& stream) {
      return quav::http::write_now(stream, serializer, quav::http::WritePart::whole);
    });
    if (ec && ec != http::error::need_buffer)
      co_return failed(ec);
  }
  co_return boost::system::result<void, ExchangeFailure>{};
}

std::unique_ptr<ResponseParser> new_parser(bool head_request) {
  auto parser = std::make_unique<ResponseParser>();
  parser->body_limit(boost::none);
  parser->header_limit(header_limit);
  parser->skip(head_request);
  return parser;
}

bool is_interim(unsigned status) { return status >= 100 && status < 200 && status != 101; }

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
  if (auto written = co_await write_request(connection, request, body); !written)
    co_return written.error();

  bool interim_seen = false;
  for (;;) {
    auto parser = new_parser(request.method() == http::verb::head);
    auto [ec, n] = co_await connection.visit([&](auto& stream) {
      return http::async_read_header(stream, connection.buffer(), *parser, use_tuple);
    });
    if (ec) {
      const bool nothing_back = !parser->got_some() && !interim_seen;
      co_return ExchangeFailure{
          {nothing_back ? ClientErrorKind::connection_closed : ClientErrorKind::read_response_head, ec},
          nothing_back && connection.reused && body.replayable() && may_repeat(request.method())};
    }
    if (!is_interim(parser->get().result_int()))
      co_return parser;
    interim_seen = true;
  }
}

} // namespace tolvane
