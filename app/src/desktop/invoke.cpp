/*
 * Each Responder copy shares one state whose atomic flag lets only the first resolve or reject
 * reach the settle function.
 */
#include "desktop/invoke.hpp"

#include <boost/json/string.hpp>

#include <atomic>

namespace quav::desktop {

struct Responder::Shared {
  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  // This runs when the last Responder copy is gone. If no one settled the call, it is rejected so
  // the page stops waiting.
  ~Shared() {
    if (!settled.exchange(true))
      settle(false, boost::json::string("the call was not answered"));
  }

  Settle settle;
  std::atomic<bool> settled{false};
};

Responder::Responder(Settle settle) : shared_(std::make_shared<Shared>()) {
  shared_->settle = std::move(settle);
}

void Responder::resolve(boost::json::value value) const {
  if (!shared_->settled.exchange(true))
    shared_->settle(true, std::move(value));
}

void Responder::reject(boost::json::value value) const {
  if (!shared_->settled.exchange(true))
    shared_->settle(false, std::move(value));
}

} // namespace quav::desktop
