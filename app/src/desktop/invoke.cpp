#include "desktop/invoke.hpp"

#include <atomic>

namespace quav::desktop {

struct Responder::Shared {
  Settle settle;
  std::atomic<bool> settled{false};
};

Responder::Responder(Settle settle) : shared_(std::make_shared<Shared>()) {
  shared_->settle = std::move(settle);
}

void Responder::resolve(boost::json::value value) const {
  if (!shared_->settled.exchange(true)) shared_->settle(true, std::move(value));
}

void Responder::reject(boost::json::value value) const {
  if (!shared_->settled.exchange(true)) shared_->settle(false, std::move(value));
}

} // namespace quav::desktop
