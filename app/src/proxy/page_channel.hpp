#pragma once
// The page-message channel: messages from the proxy's signal routes to the shell's relay.
// Bounded to one message; any number of sending ends, one receiving end; safe on any thread.

#include "proxy/page_message.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

namespace quav::proxy {

namespace detail {
class PageChannelCore;
}

class PageSender {
public:
  explicit PageSender(std::shared_ptr<detail::PageChannelCore> core);
  PageSender(const PageSender& other);
  PageSender(PageSender&& other) noexcept;
  PageSender& operator=(PageSender other) noexcept;
  ~PageSender();

  // Posts `message`, waiting in arrival order while the channel is full. Returns nothing once
  // posted; returns the message back, at once, when the receiving end is gone. A cancelled
  // send posts nothing and ends with boost::system::system_error (operation_aborted). The
  // sending end must outlive the operation.
  boost::asio::awaitable<std::optional<PageMessage>> send(PageMessage message);

private:
  std::shared_ptr<detail::PageChannelCore> core_;
};

class PageReceiver {
public:
  explicit PageReceiver(std::shared_ptr<detail::PageChannelCore> core);
  PageReceiver(PageReceiver&& other) noexcept;
  PageReceiver& operator=(PageReceiver other) noexcept;
  PageReceiver(const PageReceiver&) = delete;
  ~PageReceiver();

  // The next message in the order accepted; nothing once every sending end is gone and the
  // last message has been taken. Cancellable like any asynchronous operation. The receiving end
  // must outlive the operation.
  boost::asio::awaitable<std::optional<PageMessage>> receive();
  // The next message if one is in the channel now, without waiting.
  std::optional<PageMessage> try_receive();

private:
  std::shared_ptr<detail::PageChannelCore> core_;
};

struct PageChannel {
  PageSender sender;
  PageReceiver receiver;
};

PageChannel make_page_channel();

} // namespace quav::proxy
