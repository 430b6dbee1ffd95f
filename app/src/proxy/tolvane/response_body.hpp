#pragma once
// The remote response's body, read from the upstream connection as the caller pulls it.
// The connection goes back to the pool when the body has ended cleanly and both sides
// keep it alive; a reader dropped early, or a failed read, closes it instead.

#include "proxy/http/message.hpp"
#include "proxy/tolvane/connection_pool.hpp"
#include "proxy/tolvane/exchange.hpp"

#include <memory>

namespace tolvane {

class UpstreamBody final : public quav::http::BodyReader {
public:
  UpstreamBody(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Connection> connection,
               std::unique_ptr<ResponseParser> parser, bool request_allows_reuse);

  net::awaitable<boost::system::result<std::size_t>> read_some(net::mutable_buffer buffer) override;
  std::size_t read_ready(net::mutable_buffer buffer) override;

private:
  // Parses body bytes already in the connection's buffer into `buffer`: the bytes given, or
  // http::error::need_more when the parser needs more from the connection first.
  boost::system::result<std::size_t> parse_buffered(net::mutable_buffer buffer);
  // Ends the reading: the connection goes back to the pool if the body ended cleanly.
  void finish();

  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<ResponseParser> parser_;
  bool request_allows_reuse_;
  boost::system::error_code failure_;
};

// Hands a finished exchange's connection back to the pool when it can carry another request.
void release_connection(ConnectionPool& pool, std::unique_ptr<Connection> connection,
                        const ResponseParser& parser, bool request_allows_reuse);

} // namespace tolvane
