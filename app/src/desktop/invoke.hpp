#pragma once
// A command call from a page.

#include <boost/json/value.hpp>

#include <functional>
#include <memory>
#include <string>

namespace quav::desktop {

// Settles one page call. Copyable and safe to use from any thread; the first settle wins,
// later ones are ignored. When the last copy goes unsettled the call fails with "the call was
// not answered", so a page never waits on a call that nobody will answer.
class Responder {
public:
  using Settle = std::function<void(bool resolved, boost::json::value value)>;

  explicit Responder(Settle settle);

  void resolve(boost::json::value value) const;
  void reject(boost::json::value value) const;

private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

struct Invocation {
  std::string name;        // e.g. "get_url", "plugin:autostart|enable"
  boost::json::value args; // the page's arguments, null when none
  std::string window;      // label of the calling window
  Responder responder;
};

} // namespace quav::desktop
