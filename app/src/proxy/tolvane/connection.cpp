#include "proxy/tolvane/connection.hpp"

namespace tolvane {

Connection::Connection(std::string pool_key, tcp::socket socket)
    : pool_key_(std::move(pool_key)), stream_(std::move(socket)) {}

Connection::Connection(std::string pool_key, TlsStream stream)
    : pool_key_(std::move(pool_key)), stream_(std::move(stream)) {}

tcp::socket& Connection::socket() {
  return std::visit(
      [](auto& stream) -> tcp::socket& {
        if constexpr (std::is_same_v<std::decay_t<decltype(stream)>, tcp::socket>)
          return stream;
        else
          return stream.next_layer();
      },
      stream_);
}

bool Connection::closed_while_idle() {
  if (buffer_.size() != 0)
    return true;
  auto& s = socket();
  boost::system::error_code ec;
  s.non_blocking(true, ec);
  if (ec)
    return true;
  char byte = 0;
  s.receive(net::buffer(&byte, 1), tcp::socket::message_peek, ec);
  const bool idle = ec == net::error::would_block;
  s.non_blocking(false, ec);
  return !idle || ec;
}

} // namespace tolvane
