#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

namespace quav::desktop::updater {

// What the updater shows the user. Called from the updater's task on the asynchronous run time.
class UpdateDialogs {
public:
  virtual ~UpdateDialogs() = default;
  // A yes/no question; true for yes.
  virtual boost::asio::awaitable<bool> ask(std::string title, std::string text) = 0;
  // Download and install progress, 0 to 1; a negative fraction means the size is unknown.
  virtual void progress(double fraction) = 0;
  // The progress is over, whatever the outcome.
  virtual void progress_done() = 0;
};

} // namespace quav::desktop::updater
