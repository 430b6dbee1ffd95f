/*
 * Runs one libcurl easy handle on its own multi handle under Asio. libcurl's socket callback
 * creates or drops a Watch per descriptor and arms read or write waits, and its timer callback
 * sets a steady_timer. Both paths feed curl_multi_socket_action. A DONE message for the easy
 * handle stores the result and cancels done_signal, which wakes run(). All of this happens on the
 * State's strand, and pending waits keep State alive through shared_from_this until stop_watching
 * ends them.
 */
#include "shell/curl_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <map>
#include <optional>

namespace quav::shell {
namespace net = boost::asio;

namespace {

// The static runs curl_global_init once and keeps its result, so a failed init is never retried.
bool global_init() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// A socket that libcurl asked us to watch. libcurl owns and closes the descriptor: it is
// released, never closed, here.
struct Watch {
  // Binding the descriptor to the strand makes its wait handlers run serialized with the rest of
  // State.
  explicit Watch(const net::strand<net::any_io_executor>& strand, curl_socket_t socket)
      : descriptor(strand, socket) {}

  net::posix::stream_descriptor descriptor;
  // The CURL_POLL_* mask libcurl last asked for. The reading and writing flags mark an outstanding
  // wait, so each direction is armed at most once.
  int wanted = 0;
  bool reading = false;
  bool writing = false;
  // Set once the watch is dropped; handlers still in flight then return without touching libcurl.
  bool removed = false;
};

} // namespace

struct CurlSession::State : std::enable_shared_from_this<State> {
  explicit State(net::any_io_executor executor)
      : strand(net::make_strand(std::move(executor))), timer(strand), done_signal(strand) {}

  // The callbacks are cleared before the handle is removed, so libcurl cannot call back into a
  // State being destroyed.
  ~State() {
    for (auto& [socket, watch] : watches)
      release(*watch);
    if (multi) {
      curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, nullptr);
      curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, nullptr);
      // The easy handle sits on the multi only during a transfer; finish removes it otherwise.
      if (easy && running)
        curl_multi_remove_handle(multi, easy);
    }
    if (easy)
      curl_easy_cleanup(easy);
    if (multi)
      curl_multi_cleanup(multi);
  }

  // Returns false if global init or either handle fails. The constructor then discards State, and
  // the destructor frees whichever handle was created.
  bool open() {
    if (!global_init())
      return false;
    multi = curl_multi_init();
    easy = curl_easy_init();
    if (!multi || !easy)
      return false;
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &State::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &State::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    return true;
  }

  // Drops the pending waits so that their handlers let go of the state.
  void stop_watching() {
    // Releasing a descriptor aborts its pending waits, so their handlers run and drop their
    // shared_from_this references.
    timer.cancel();
    for (auto& [socket, watch] : watches)
      release(*watch);
    watches.clear();
  }

  static void release(Watch& watch) {
    watch.removed = true;
    watch.descriptor.release();
  }

  // `assigned` is the Watch pointer earlier given to curl_multi_assign for this socket, or null if
  // none was.
  static int on_socket(CURL*, curl_socket_t socket, int what, void* self, void* assigned) {
    static_cast<State*>(self)->watch_socket(socket, what, static_cast<Watch*>(assigned));
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* self) {
    static_cast<State*>(self)->set_timer(timeout_ms);
    return 0;
  }

  void watch_socket(curl_socket_t socket, int what, Watch* assigned) {
    auto found = watches.find(socket);
    if (what == CURL_POLL_REMOVE) {
      if (found != watches.end()) {
        release(*found->second);
        watches.erase(found);
      }
      return;
    }
    // A new socket that reuses the number of one closed behind our back replaces its watch.
    if (found != watches.end() && found->second.get() != assigned) {
      release(*found->second);
      watches.erase(found);
      found = watches.end();
    }
    if (found == watches.end()) {
      found = watches.emplace(socket, std::make_shared<Watch>(strand, socket)).first;
      // Registering the Watch is what lets libcurl hand it back as `assigned`, which detects a
      // reused descriptor number above.
      curl_multi_assign(multi, socket, found->second.get());
    }
    // This overwrites rather than merges. For example, going from CURL_POLL_INOUT to CURL_POLL_IN
    // leaves a write wait armed, but on_ready ignores it because `wanted` lacks CURL_POLL_OUT.
    found->second->wanted = what;
    arm(found->second, socket);
  }

  void arm(const std::shared_ptr<Watch>& watch, curl_socket_t socket) {
    // Each handler clears its flag before reporting, so on_ready can re-arm that direction;
    // async_wait fires once.
    if ((watch->wanted & CURL_POLL_IN) && !watch->reading) {
      watch->reading = true;
      watch->descriptor.async_wait(net::posix::descriptor_base::wait_read,
                                   [self = shared_from_this(), watch, socket](auto ec) {
                                     watch->reading = false;
                                     self->on_ready(watch, socket, ec, CURL_POLL_IN,
                                                    CURL_CSELECT_IN);
                                   });
    }
    if ((watch->wanted & CURL_POLL_OUT) && !watch->writing) {
      watch->writing = true;
      watch->descriptor.async_wait(net::posix::descriptor_base::wait_write,
                                   [self = shared_from_this(), watch, socket](auto ec) {
                                     watch->writing = false;
                                     self->on_ready(watch, socket, ec, CURL_POLL_OUT,
                                                    CURL_CSELECT_OUT);
                                   });
    }
  }

  void on_ready(const std::shared_ptr<Watch>& watch, curl_socket_t socket,
                boost::system::error_code ec, int poll, int select) {
    // `ec` covers operation_aborted from release. Stale or unwanted readiness is dropped without
    // calling libcurl.
    if (ec || watch->removed || !(watch->wanted & poll))
      return;
    act(socket, select);
    // act may have made libcurl remove this socket, in which case re-arming is skipped.
    if (!watch->removed)
      arm(watch, socket);
  }

  void set_timer(long timeout_ms) {
    // libcurl passes -1 to stop the timeout. A 0 expires at once, and the call to act then runs
    // from the handler.
    if (timeout_ms < 0) {
      timer.cancel();
      return;
    }
    // Setting the expiry cancels any earlier wait; that handler gets an error and does nothing.
    timer.expires_after(std::chrono::milliseconds(timeout_ms));
    timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec)
        self->act(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  void act(curl_socket_t socket, int select) {
    int still_running = 0;
    curl_multi_socket_action(multi, socket, select, &still_running);
    int queued = 0;
    // Every queued message is drained. Only DONE for this session's easy handle counts.
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
        finish(message->data.result);
    }
  }

  void finish(CURLcode code) {
    // Removing the handle here lets a later run() add it again.
    curl_multi_remove_handle(multi, easy);
    running = false;
    result = code;
    // done_signal waits until time_point::max, so this cancel is what wakes run().
    done_signal.cancel();
  }

  net::awaitable<CURLcode> run() {
    result.reset();
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
      co_return CURLE_FAILED_INIT;
    running = true;
    // as_tuple keeps the abort from throwing, and the loop waits again until finish has stored a
    // result. If result is already set, no wait is made.
    while (!result) {
      done_signal.expires_at(net::steady_timer::time_point::max());
      co_await done_signal.async_wait(net::as_tuple(net::use_awaitable));
    }
    co_return *result;
  }

  net::strand<net::any_io_executor> strand;
  net::steady_timer timer;
  net::steady_timer done_signal;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  bool running = false;
  std::optional<CURLcode> result;
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches;
};

CurlSession::CurlSession(net::any_io_executor executor)
    : state_(std::make_shared<State>(std::move(executor))) {
  if (!state_->open()) {
    state_.reset();
  }
}

CurlSession::~CurlSession() {
  if (!state_)
    return;
  const auto strand = state_->strand;
  // The State moves into a strand handler, so stop_watching runs serialized with any transfer.
  // Waits that remain keep it alive until they complete.
  net::dispatch(strand, [state = std::move(state_)] { state->stop_watching(); });
}

bool CurlSession::valid() const { return state_ != nullptr; }

CURL* CurlSession::easy() const { return state_ ? state_->easy : nullptr; }

net::awaitable<CURLcode> CurlSession::perform() {
  if (!state_)
    co_return CURLE_FAILED_INIT;
  // Everything of the transfer runs on the session's strand, whatever the caller's executor.
  // The task is a named local: GCC 12 may destroy a temporary inside co_await twice.
  auto transfer = [state = state_] { return state->run(); };
  // The task captures a copy of state_, so the transfer keeps State alive even if the session is
  // destroyed meanwhile.
  co_return co_await net::co_spawn(state_->strand, std::move(transfer), net::use_awaitable);
}

} // namespace quav::shell
