/*
 * Implements a channel that holds one message at a time, through one PageChannelCore shared by all
 * ends. Its mutex guards the slot, the queue of senders waiting while the slot is full, and the
 * one waiting receiver. A send fills an empty slot directly, or else queues a Waiter that holds
 * its message; taking a message refills the slot from the oldest queued sender. The receiver's
 * destructor empties the slot and wakes queued senders with broken_pipe, so they hand their
 * messages back.
 */
#include "proxy/page_channel.hpp"

#include "proxy/waiter.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace quav::proxy {

namespace net = boost::asio;
using boost::system::error_code;

namespace detail {

// The one place of the channel, its waiting senders and its receiver, under one lock.
class PageChannelCore {
public:
  std::mutex mutex;
  std::optional<PageMessage> slot;
  WaitQueue senders;
  std::shared_ptr<Waiter> receiver;
  // Starts at 1 for the sender that make_page_channel makes; copies add one, moves add none, and
  // each destroyed end that still holds the core takes one away.
  std::size_t sender_count = 1;
  bool receiver_alive = true;

  // Moves the next waiting sender's message into the free slot and tells a waiting receiver.
  // Lock held.
  void refill() {
    if (auto sender = senders.pop()) {
      slot = std::move(sender->payload);
      sender->wake({});
      wake_receiver();
    }
  }

  // Tells a waiting receiver that something changed. Lock held.
  void wake_receiver() {
    if (receiver)
      std::exchange(receiver, nullptr)->wake({});
  }
};

} // namespace detail

PageSender::PageSender(std::shared_ptr<detail::PageChannelCore> core) : core_(std::move(core)) {}

PageSender::PageSender(const PageSender& other) : core_(other.core_) {
  std::lock_guard lock(core_->mutex);
  ++core_->sender_count;
}

PageSender::PageSender(PageSender&& other) noexcept : core_(std::move(other.core_)) {}

PageSender& PageSender::operator=(PageSender other) noexcept {
  std::swap(core_, other.core_);
  return *this;
}

PageSender::~PageSender() {
  if (!core_)
    return;
  std::lock_guard lock(core_->mutex);
  // When the last sender goes, the waiting receiver is woken, so its receive() sees a count of 0
  // and ends with nothing.
  if (--core_->sender_count == 0)
    core_->wake_receiver();
}

net::awaitable<std::optional<PageMessage>> PageSender::send(PageMessage message) {
  auto core = core_;
  {
    std::lock_guard lock(core->mutex);
    if (!core->receiver_alive)
      co_return std::move(message);
    // The slot is filled directly only when no sender is queued, so a newcomer never overtakes the
    // senders already waiting.
    if (!core->slot && core->senders.empty()) {
      core->slot = std::move(message);
      core->wake_receiver();
      co_return std::nullopt;
    }
  }
  auto waiter = std::make_shared<detail::Waiter>();
  waiter->payload = std::move(message);
  auto enqueue = [core, waiter] {
    std::lock_guard lock(core->mutex);
    // The receiver may have gone between the two locks; broken_pipe makes send() return the
    // message.
    if (!core->receiver_alive) {
      waiter->wake(net::error::broken_pipe);
      return;
    }
    core->senders.push(waiter);
    // The slot may have emptied since the first look.
    if (!core->slot)
      core->refill();
  };
  // `core` outlives the wait: this frame holds it.
  auto ec = co_await detail::suspend(
      waiter, enqueue, detail::leave_queue_on_cancel(core->mutex, core->senders, waiter));
  if (ec == net::error::operation_aborted)
    throw boost::system::system_error(ec);
  // A broken_pipe wake means the receiver is gone and the message is still here; a refill moves
  // the message out and wakes with no error.
  if (ec)
    co_return std::move(waiter->payload);
  co_return std::nullopt;
}

PageReceiver::PageReceiver(std::shared_ptr<detail::PageChannelCore> core)
    : core_(std::move(core)) {}

PageReceiver::PageReceiver(PageReceiver&& other) noexcept : core_(std::move(other.core_)) {}

PageReceiver& PageReceiver::operator=(PageReceiver other) noexcept {
  std::swap(core_, other.core_);
  return *this;
}

PageReceiver::~PageReceiver() {
  if (!core_)
    return;
  std::lock_guard lock(core_->mutex);
  core_->receiver_alive = false;
  core_->slot.reset();
  while (auto sender = core_->senders.pop())
    sender->wake(net::error::broken_pipe);
}

std::optional<PageMessage> PageReceiver::try_receive() {
  std::lock_guard lock(core_->mutex);
  if (!core_->slot)
    return std::nullopt;
  auto message = std::move(*core_->slot);
  core_->slot.reset();
  core_->refill();
  return message;
}

net::awaitable<std::optional<PageMessage>> PageReceiver::receive() {
  auto core = core_;
  for (;;) {
    if (auto message = try_receive())
      co_return message;
    {
      std::lock_guard lock(core->mutex);
      // Another thread may have filled the slot after try_receive() unlocked, so look again rather
      // than wait.
      if (core->slot)
        continue;
      if (core->sender_count == 0)
        co_return std::nullopt;
    }
    auto waiter = std::make_shared<detail::Waiter>();
    auto enqueue = [core, waiter] {
      std::lock_guard lock(core->mutex);
      // Checked again under the lock, because a message or the last sender's departure since the
      // first look would not wake a receiver that was not yet registered.
      if (core->slot || core->sender_count == 0)
        waiter->wake({});
      else
        core->receiver = waiter;
    };
    auto cancel = [core, waiter] {
      std::lock_guard lock(core->mutex);
      // Only a waiter that is still registered is aborted; one already woken by a message keeps
      // its result.
      if (core->receiver == waiter) {
        core->receiver = nullptr;
        waiter->wake(net::error::operation_aborted);
      }
    };
    auto ec = co_await detail::suspend(waiter, enqueue, cancel);
    if (ec)
      throw boost::system::system_error(ec);
  }
}

PageChannel make_page_channel() {
  auto core = std::make_shared<detail::PageChannelCore>();
  return PageChannel{PageSender(core), PageReceiver(core)};
}

} // namespace quav::proxy
