#pragma once
// The request body as the client sends it: pulled chunk by chunk from the incoming request.
// The first chunk is kept, so a request can go out again on another connection as long as
// nothing beyond it has been pulled.

#include "proxy/http/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/result.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tolvane {

namespace net = boost::asio;

class RequestBody {
public:
  explicit RequestBody(quav::http::Body body);

  // The next chunk; an empty buffer once the body has ended. Valid until the next call.
  net::awaitable<boost::system::result<net::const_buffer>> next();

  // True when the body is known to be empty, reading ahead as far as the first chunk.
  net::awaitable<boost::system::result<bool>> is_empty();

  // The length the client's message stated for the body, as its parser holds it to.
  std::optional<std::uint64_t> stated_length() const;
  // True when `is_empty()` has found the body empty, so that nothing of it can keep a writer
  // waiting.
  bool known_empty() const { return first_read_ && ended_ && first_.empty(); }

  bool replayable() const { return !streamed_; }
  // Starts again from the first byte; only while `replayable()`.
  void rewind();

private:
  net::awaitable<boost::system::result<std::size_t>> read_into(std::vector<char>& buffer);

  quav::http::Body reader_;
  std::vector<char> first_;
  std::vector<char> chunk_;
  bool first_read_ = false;
  bool first_given_ = false;
  bool ended_ = false;
  bool streamed_ = false;
};

} // namespace tolvane
