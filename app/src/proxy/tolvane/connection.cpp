#include "proxy/tolvane/connection.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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
  char byte = 0;
  // One peek that never blocks, whatever mode the socket is in.
  const auto got = ::recv(socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

void Connection::move_to(const net::any_io_executor& executor) {
  auto& current = socket();
  if (loop_of(current.get_executor()) == loop_of(executor))
    return;
  boost::system::error_code ec;
  const auto protocol = current.local_endpoint(ec).protocol();
  if (ec)
    return;
  const auto handle = current.release(ec);
  if (ec)
    return;
  tcp::socket moved(executor);
  moved.assign(protocol, handle, ec);
  // Not registered with the new loop: the connection ends here, and its request fails to go
  // out on it and is sent on a new one.
  if (ec)
    ::close(handle);
  // A TLS stream keeps its session and takes the moved socket as its transport: its reads
  // then complete on the loop that relays them instead of hopping threads for every record.
  current = std::move(moved);
}

const net::execution_context* loop_of(const net::any_io_executor& executor) {
  return &net::query(executor, net::execution::context);
}

} // namespace tolvane
